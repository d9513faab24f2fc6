#!/usr/bin/env python3
"""Writes the large and structured seed inputs of the fuzz corpora (run from the repository root).

Seeds of real size: a metainfo of 10 000 files, a 64 KiB extension handshake, a 1 400-byte KRPC
reply; and records or sessions shaped for the targets that need a leading choice byte."""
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


def main():
    meta = big_metainfo()
    write("torrent", "files-10000.torrent", meta)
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
