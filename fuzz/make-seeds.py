#!/usr/bin/env python3
"""Writes the large and structured seed inputs of the fuzz corpora (run from the repository root).

Seeds of real size: a metainfo of 10 000 files, a 64 KiB extension handshake, a 1 400-byte KRPC
reply; records or sessions shaped for the targets that need a leading choice byte; Matroska files of
live and damaged shapes; SRT files in UTF-16, with stray bytes, CR line ends and long cues."""
import hashlib
import os
import struct
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def b(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(b(v) for v in value) + b"e"
    if isinstance(value, dict):
        items = sorted((k.encode() if isinstance(k, str) else k, v) for k, v in value.items())
        return b"d" + b"".join(b(k) + b(v) for k, v in items) + b"e"
    raise TypeError(value)


def write(target, name, data):
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def big_metainfo(files=10000):
    entries = [{"length": 1000 + i % 977, "path": ["d%02d" % (i % 50), "file%05d.bin" % i]} for i in range(files)]
    total = sum(e["length"] for e in entries)
    piece = 262144
    pieces = (total + piece - 1) // piece
    info = {"files": entries, "name": "many", "piece length": piece, "pieces": b"\x11" * 20 * pieces}
    return b({"announce": "http://127.0.0.1:6969/announce", "info": info})


def frame(message_id, payload=b""):
    return struct.pack(">IB", len(payload) + 1, message_id) + payload


def big_extension_handshake():
    # The payload of an extended handshake (extension id 0 and its dictionary), padded with a long
    # client name to 64 KiB.
    base = {"m": {"ut_metadata": 3, "ut_pex": 1}, "p": 6881, "reqq": 250, "metadata_size": 31235, "v": ""}
    pad = 65536 - len(b(base)) - 8
    base["v"] = "R" * pad
    return b"\x00" + b(base)


def krpc_reply(length=1400):
    nodes = b"".join(hashlib.sha1(b"n%d" % i).digest() + bytes([127, 0, 0, 1 + i]) + struct.pack(">H", 6881) for i in range(8))
    values = [bytes([127, 0, 0, 1 + i % 250]) + struct.pack(">H", 6000 + i) for i in range(200)]
    reply = {"t": "ac", "y": "r", "r": {"id": "N" * 20, "token": "tok", "nodes": nodes, "values": values}}
    data = b(reply)
    while len(data) > length:
        values.pop()
        data = b(reply)
    return data


def session_info():
    # The peer_session target's torrent: 6 pieces of 32 KiB over two files, every byte 0.
    piece, pieces, size = 32768, 6, 32768 * 5 + 1000
    hashes = b"".join(hashlib.sha1(b"\x00" * min(piece, size - i * piece)).digest() for i in range(pieces))
    info = {"files": [{"length": 70000, "path": ["a.bin"]}, {"length": size - 70000, "path": ["b.bin"]}],
            "name": "zero", "piece length": piece, "pieces": hashes}
    return b(info), piece, pieces, size


def session_seeds():
    # Choice byte: torrent (0 nothing yet, 1 seeding, 2 some pieces, 3 magnet), 0x04 fast peer,
    # 0x08 extension messages, 0x10 unchoked, 0x20 the wire takes what is queued.
    info, piece, pieces, size = session_info()
    req = lambda mid, i, o, n: frame(mid, struct.pack(">III", i, o, n))
    blocks = [(i, o, min(16384, min(piece, size - i * piece) - o)) for i in range(pieces)
              for o in range(0, min(piece, size - i * piece), 16384)]
    # Downloading: the peer has everything, unchokes us, then sends every block (zeros).
    stream = frame(14) + frame(1) + b"".join(frame(7, struct.pack(">II", i, o) + b"\x00" * n) for i, o, n in blocks)
    write("peer_session", "download-all", bytes([0x04 | 0x08 | 0x20]) + stream)
    # Only the last piece, one block of 1000 bytes: a whole piece within a small input.
    stream = frame(4, struct.pack(">I", 5)) + frame(1) + frame(7, struct.pack(">II", 5, 0) + b"\x00" * 1000)
    write("peer_session", "download-last", bytes([0x04 | 0x08]) + stream)
    # Seeding: interest, requests inside and outside the torrent, cancels, the fast messages.
    stream = frame(2) + frame(14)
    stream += b"".join(req(6, i, o, n) for i, o, n in blocks[:4])
    stream += req(6, 5, 0, 16384) + req(6, 6, 0, 16384) + req(6, 0, 32760, 16384) + req(6, 0, 0, 0)
    stream += req(8, 0, 0, 16384) + req(16, 1, 0, 16384) + frame(17, struct.pack(">I", 3))
    stream += frame(13, struct.pack(">I", 2)) + frame(4, struct.pack(">I", 5)) + frame(9, b"\x1a\xe1")
    write("peer_session", "seed-requests", bytes([0x01 | 0x04 | 0x08 | 0x10 | 0x20]) + stream)
    # Seeding with the queue held: requests until the queue's bound.
    stream = frame(2) + b"".join(req(6, k % 5, (k // 5 % 2) * 16384, 16384) for k in range(700))
    write("peer_session", "seed-flood", bytes([0x01 | 0x04 | 0x10]) + stream)
    # Some pieces: bit field, haves, allowed fast, suggestions, rejects.
    stream = frame(5, b"\xa8") + frame(4, struct.pack(">I", 1)) + frame(17, struct.pack(">I", 1))
    stream += frame(13, struct.pack(">I", 3)) + frame(1) + req(16, 1, 0, 16384) + frame(0) + frame(15)
    write("peer_session", "partial", bytes([0x02 | 0x04 | 0x08]) + stream)
    # Magnet link: the extended handshake announces ut_metadata, then the metadata in one piece
    # (this engine's ut_metadata id is 2, ut_pex 3), and a peer exchange.
    hs = b({"m": {"ut_metadata": 1, "ut_pex": 2}, "metadata_size": len(info), "reqq": 50, "v": "fuzz"})
    data = b({"msg_type": 1, "piece": 0, "total_size": len(info)}) + info
    pex = b({"added": bytes([127, 0, 0, 3, 0x1a, 0xe1]), "added.f": b"\x02"})
    stream = frame(20, b"\x00" + hs) + frame(20, b"\x02" + data) + frame(20, b"\x03" + pex)
    write("peer_session", "magnet-metadata", bytes([0x03 | 0x04 | 0x08 | 0x20]) + stream)
    # The extension messages and the port to a downloading torrent: chat, peer exchange, an
    # port, a cancel of a block never asked for, then an extension this engine does not know.
    hs = b({"m": {"LT_chat": 1, "ut_pex": 2}, "p": 6881, "reqq": 10})
    pex = b({"added": bytes([127, 0, 0, 3, 0x1a, 0xe1, 127, 0, 0, 4, 0x1a, 0xe2]), "added.f": b"\x02\x00",
             "dropped": bytes([127, 0, 0, 5, 0x1a, 0xe1])})
    stream = frame(20, b"\x00" + hs) + frame(20, b"\x01" + b({"msg": "hi"})) + frame(20, b"\x03" + pex)
    stream += frame(9, b"\x1a\xe1") + req(8, 0, 0, 16384) + frame(15) + frame(20, b"\x07" + b"de")
    write("peer_session", "extensions", bytes([0x04 | 0x08 | 0x20]) + stream)
    # The 64 KiB extended handshake to a downloading torrent.
    write("peer_session", "handshake-64k", bytes([0x04 | 0x08]) + frame(20, big_extension_handshake()))


def ipc_frame(kind, rid, pairs, status=None):
    payload = bytes([kind]) + struct.pack(">I", rid) + (bytes([status]) if status is not None else b"")
    for k, v in pairs:
        payload += struct.pack(">I", len(k)) + k + struct.pack(">I", len(v)) + v
    return struct.pack(">I", len(payload)) + payload


def ipc_seeds():
    # ipc_stream: the step byte (bytes per write, less one), then frames.
    two = ipc_frame(1, 1, [(b"Command", b"Open"), (b"Path", b"/tmp/x.mkv")]) + ipc_frame(1, 2, [(b"k", "\u00e9".encode())])
    write("ipc_stream", "two-requests", b"\x00" + two)
    write("ipc_stream", "response-and-bad", b"\x07" + ipc_frame(2, 9, [], 0) + two + b"\x00\x00\x00\x00")
    burst = b"".join(ipc_frame(1, i, [(b"n", b"%d" % i)]) for i in range(40))
    write("ipc_stream", "burst-40", b"\xff" + burst)
    big = ipc_frame(1, 7, [(b"Blob", b"B" * (65536 - 5 - 8 - 4))])
    write("ipc_stream", "payload-64k", b"\x80" + big + ipc_frame(1, 8, []))


def settings_seeds():
    # settings: the seed byte of the changes (writes only with both top bits set), then a
    # settings.json.
    import json
    v = lambda t, x: {"type": t, "value": x}
    tree = {"values": {"flag": v("boolean", True), "count": v("int32", -2147483648), "ratio": v("double", -0.0),
                       "nan": v("double", "NaN"), "inf": v("double", "-Infinity"), "name": v("string", "caf\u00e9\n\"x\""),
                       "span": v("timespan", 9223372036854775807)},
            "containers": {"Player": {"values": {"volume": v("int32", 80)}, "containers": {}},
                           "Empty": {"values": {}, "containers": {}}}}
    write("settings", "types", b"\xc0" + json.dumps(tree, indent=2).encode())
    deep = {"values": {}, "containers": {}}
    node = deep
    for i in range(32):
        child = {"values": {"d": v("int32", i)}, "containers": {}}
        node["containers"]["c%d" % i] = child
        node = child
    write("settings", "deep-32", b"\xc5" + json.dumps(deep).encode())
    write("settings", "corrupt", b"\xc1" + b'{"values": {"a": {"type": "int32", "value": 4294967296}}}')
    write("settings", "not-json", b"\x02" + b'{"values": {"a": ')
    write("settings", "types-read", b"\x00" + json.dumps(tree).encode())
    many = {"values": {"key%05d" % i: v("string", "value %d" % i) for i in range(5000)}, "containers": {}}
    write("settings", "values-5000", b"\x03" + json.dumps(many).encode())


# EBML, for the Matroska seeds: IDs as written, sizes in the shortest form, or all ones (unknown).
def ebml_id(value):
    return value.to_bytes((value.bit_length() + 7) // 8, "big")


def ebml_size(value):
    length = 1
    while length < 8 and value >= (1 << (7 * length)) - 1:
        length += 1
    return (value | (1 << (7 * length))).to_bytes(length, "big")


def el(element_id, data, unknown=False):
    return ebml_id(element_id) + (b"\x01\xff\xff\xff\xff\xff\xff\xff" if unknown else ebml_size(len(data))) + data


def uint(element_id, value, width=0):
    width = width or max(1, (value.bit_length() + 7) // 8)
    return el(element_id, value.to_bytes(width, "big"))


def simple_block(track, timecode, flags, payload):
    return el(0xA3, ebml_size(track) + struct.pack(">hB", timecode, flags) + payload)


def mkv(clusters=3, blocks=5, unknown_segment=False, unknown_clusters=(), unknown_tracks=False, scale=1000000,
        first=1000000, damaged_timestamp=None, damaged_contents=None, garbage=b"", timestamp_of=None):
    header = el(0x1A45DFA3, uint(0x4286, 1) + uint(0x42F7, 1) + uint(0x42F2, 4) + uint(0x42F3, 8) +
                el(0x4282, b"matroska") + uint(0x4287, 4) + uint(0x4285, 2))
    bih = bytearray(44)
    bih[16:20] = b"DIV3"
    track = el(0xAE, uint(0xD7, 1) + uint(0x73C5, 1) + uint(0x83, 1) + el(0x86, b"V_MS/VFW/FOURCC") +
               el(0x63A2, bytes(bih)) + el(0xE0, uint(0xB0, 64) + uint(0xBA, 48)))
    segment = el(0x1549A966, uint(0x2AD7B1, scale)) + el(0x1654AE6B, track, unknown_tracks)
    for c in range(clusters):
        stamp = (timestamp_of or {}).get(c, first + c * 1000)
        data = el(0xE7, bytes(9)) if c == damaged_timestamp else uint(0xE7, stamp)
        for k in range(blocks):
            data += simple_block(1, k * 40, 0x80 if k == 0 else 0, bytes([c, k]))
            if c == damaged_contents and k == 1:
                data += b"\x00\x00\x00"
        segment += el(0x1F43B675, data, c in unknown_clusters)
        if c == 0:
            segment += garbage
    return header + el(0x18538067, segment, unknown_segment)


def matroska_seeds():
    seeds = {
        "live_unknown_sizes.mkv": mkv(unknown_segment=True, unknown_clusters=(0, 1, 2)),
        "unknown_cluster_middle.mkv": mkv(unknown_clusters=(1,)),
        "unknown_tracks.mkv": mkv(unknown_tracks=True),
        "damaged_timestamp.mkv": mkv(damaged_timestamp=1),
        "damaged_contents_live.mkv": mkv(unknown_segment=True, unknown_clusters=(0, 1, 2), damaged_contents=1),
        "garbage_between_clusters.mkv": mkv(garbage=bytes(4096)),
        "timestamp_overflow.mkv": mkv(first=0, timestamp_of={1: (1 << 63) - 10}),
        "scale_zero.mkv": mkv(scale=0),
        "scale_max.mkv": mkv(scale=(1 << 64) - 1),
    }
    for name, data in seeds.items():
        write("matroska_file", name, data)
        write("matroska_source", name, data)


def utf16(text, little, bom):
    data = text.encode("utf-16-le" if little else "utf-16-be")
    return ((b"\xff\xfe" if little else b"\xfe\xff") if bom else b"") + data


def srt_seeds():
    srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\nCaf\u00e9 <i>cr\u00e8me</i>\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n\u263a\r\n"
    write("srt", "utf16le_bom.srt", utf16(srt, True, True))
    write("srt", "utf16be_bom.srt", utf16(srt, False, True))
    write("srt", "utf16le.srt", utf16(srt, True, False))
    write("srt", "utf16be.srt", utf16(srt, False, False))
    cafe = "Caf\u00e9 au lait\n".encode() * 80
    write("srt", "utf8_stray_byte.srt", b"1\n00:00:01,000 --> 00:00:02,000\n" + cafe + b"\xff" + cafe)
    write("srt", "cr_only.srt", srt.replace("\r\n", "\r").encode())
    write("srt", "long_cue.srt", b"1\n00:00:01,000 --> 00:00:02,000\n" + b"x" * 5000 + b"\n")
    write("srt", "deep_italic.srt", b"1\n00:00:01,000 --> 00:00:02,000\n" + b"<i>" * 200 + b"z" + b"</i>" * 200 + b"\n")


def main():
    meta = big_metainfo()
    write("torrent", "files-10000.torrent", meta)
    write("bencode", "files-10000", meta)
    write("torrent_stream", "files-10000", b"\x07" + meta)
    write("wire_extension", "handshake-64k", big_extension_handshake())
    krpc = krpc_reply()
    write("krpc", "reply-1400", krpc)
    write("krpc_decode", "reply-1400", b"\x00" + krpc)
    # A handshake, then the 64 KiB extended handshake and a keep-alive, read in pieces of 1, 7
    # and 200 bytes (peer_framing: choice byte, split count, splits, stream).
    handshake = b"\x13BitTorrent protocol" + b"\x00" * 5 + b"\x10\x00\x05" + b"\x22" * 20 + b"-XX0001-aaaaaaaaaaaa"
    stream = handshake + frame(20, big_extension_handshake()) + b"\x00\x00\x00\x00"
    write("peer_framing", "handshake-64k", bytes([0x82, 3, 0, 6, 199]) + stream)
    session_seeds()
    ipc_seeds()
    settings_seeds()
    matroska_seeds()
    srt_seeds()
    # Resume records for the fast_resume target's four torrents (1, 9, 1313 and 64 pieces); the
    # choice byte's bits 2 and 3 put the torrent's own info hash and piece count in.
    for choice, pieces in enumerate([1, 9, 1313, 64]):
        bits = bytes([0xA5]) * ((pieces + 7) // 8)
        record = b({"version": 1, "infohash": b"\x00" * 20, "bitfield": bits, "bitfield_length": pieces})
        write("fast_resume", "match-%d" % pieces, bytes([choice | 0x0C]) + record)
        write("fast_resume", "hash-%d" % pieces, bytes([choice]) + record)
    print("seeds written to", root, file=sys.stderr)


if __name__ == "__main__":
    main()
