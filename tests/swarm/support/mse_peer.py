#!/usr/bin/env python3
"""An independent Message Stream Encryption peer for the swarm tests: serves one single-file torrent
to our engine over an encrypted connection, as the receiving side (our engine dials it) or as the
initiator (it dials our engine). Built from the protocol alone: pow() for the key exchange,
hashlib for SHA-1, a small RC4."""

import argparse
import hashlib
import os
import socket
import struct
import sys

P = int("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF9519"
        "B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A63A36210000000000090563", 16)
PROTOCOL = b"VazErozave protocol"


class RC4:
    def __init__(self, key):
        s = list(range(256))
        j = 0
        for i in range(256):
            j = (j + s[i] + key[i % len(key)]) % 256
            s[i], s[j] = s[j], s[i]
        self.s, self.i, self.j = s, 0, 0
        self.crypt(bytes(1024))

    def crypt(self, data):
        s, i, j = self.s, self.i, self.j
        out = bytearray(data)
        for n in range(len(out)):
            i = (i + 1) % 256
            j = (j + s[i]) % 256
            s[i], s[j] = s[j], s[i]
            out[n] ^= s[(s[i] + s[j]) % 256]
        self.i, self.j = i, j
        return bytes(out)


def sha1(*parts):
    return hashlib.sha1(b"".join(parts)).digest()


def key_bytes(value):
    return value.to_bytes(96, "big")


class Stream:
    def __init__(self, sock):
        self.sock = sock
        self.decrypt = None  # applied to everything read once set

    def read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("the peer closed")
            data += chunk
        return self.decrypt(data) if self.decrypt else data

    def find(self, pattern, limit):
        """Reads raw bytes until they end with pattern; fails past limit bytes."""
        window = b""
        while not window.endswith(pattern):
            if len(window) > limit:
                raise ValueError("pattern not found")
            window += self.read(1)


def handshake(info_hash):
    return bytes([len(PROTOCOL)]) + PROTOCOL + bytes(8) + info_hash + b"-PY0001-" + os.urandom(6).hex().encode()[:12]


def bitfield(pieces):
    field = bytearray((pieces + 7) // 8)
    for p in range(pieces):
        field[p // 8] |= 0x80 >> (p % 8)
    return struct.pack(">IB", 1 + len(field), 5) + bytes(field)


def run_receiver(sock, args, info_hash, first_messages):
    """The receiving side (B). Returns (encrypt, decrypt) for the stream and any IA."""
    stream = Stream(sock)
    ya = int.from_bytes(stream.read(96), "big")
    while True:
        xb = int.from_bytes(os.urandom(20), "big")
        s = key_bytes(pow(ya, xb, P))
        if not args.s_leading_zero or s[0] == 0:
            break
    yb = key_bytes(pow(2, xb, P))
    sock.sendall(yb + os.urandom(int.from_bytes(os.urandom(2), "big") % 512))
    stream.find(sha1(b"req1", s), 512 + 20)
    obfuscated = stream.read(20)
    req3 = sha1(b"req3", s)
    expected = bytes(a ^ b for a, b in zip(sha1(b"req2", info_hash), req3))
    if obfuscated != expected:
        raise ValueError("unknown torrent")
    decryptor = RC4(sha1(b"keyA", s, info_hash))
    encryptor = RC4(sha1(b"keyB", s, info_hash))
    stream.decrypt = decryptor.crypt
    vc = stream.read(8)
    if vc != bytes(8):
        raise ValueError("bad VC")
    provide = stream.read(4)[3]
    pad_c = struct.unpack(">H", stream.read(2))[0]
    stream.read(pad_c)
    ia = stream.read(struct.unpack(">H", stream.read(2))[0])
    select = 0x02 if args.method == "full" else 0x01
    if not provide & select:
        raise ValueError("method not offered: %d" % provide)
    pad_d = bytes(int.from_bytes(os.urandom(2), "big") % 512)
    answer = encryptor.crypt(bytes(8) + struct.pack(">IH", select, len(pad_d)) + pad_d)
    if select == 0x02:
        enc, dec = encryptor.crypt, decryptor.crypt
    else:
        enc, dec = (lambda b: b), (lambda b: b)
    if args.same_segment:
        # PadD and our first messages in one send.
        sock.sendall(answer + enc(first_messages))
        sent_first = True
    else:
        sock.sendall(answer)
        sent_first = False
    stream.decrypt = None if select == 0x01 else dec
    return stream, enc, ia, sent_first


def run_initiator(sock, args, info_hash, first_messages):
    """The initiating side (A), sending its handshake and bitfield as IA when asked."""
    stream = Stream(sock)
    xa = int.from_bytes(os.urandom(20), "big")
    ya = key_bytes(pow(2, xa, P))
    sock.sendall(ya + os.urandom(int.from_bytes(os.urandom(2), "big") % 512))
    yb = int.from_bytes(stream.read(96), "big")
    s = key_bytes(pow(yb, xa, P))
    encryptor = RC4(sha1(b"keyA", s, info_hash))
    decryptor = RC4(sha1(b"keyB", s, info_hash))
    req3 = sha1(b"req3", s)
    obfuscated = bytes(a ^ b for a, b in zip(sha1(b"req2", info_hash), req3))
    provide = 0x02 if args.method == "full" else 0x01
    pad_c = bytes(int.from_bytes(os.urandom(2), "big") % 512)
    ia = first_messages if args.ia else b""
    sock.sendall(sha1(b"req1", s) + obfuscated +
                 encryptor.crypt(bytes(8) + struct.pack(">IH", provide, len(pad_c)) + pad_c +
                                 struct.pack(">H", len(ia)) + ia))
    stream.find(decryptor.crypt(bytes(8)), 512 + 8)
    stream.decrypt = decryptor.crypt
    select = stream.read(4)[3]
    stream.read(struct.unpack(">H", stream.read(2))[0])
    if select != provide:
        raise ValueError("selected %d" % select)
    if select == 0x02:
        enc = encryptor.crypt
    else:
        enc = lambda b: b
        stream.decrypt = None
    return stream, enc, b"", bool(ia)


def serve(stream, enc, sock, args, info_hash, first_messages, sent_first, ia):
    with open(args.file, "rb") as f:
        data = f.read()
    if not sent_first:
        sock.sendall(enc(first_messages))
    if ia:
        # The initiator's IA starts with its handshake.
        if ia[:20] != bytes([len(PROTOCOL)]) + PROTOCOL or ia[28:48] != info_hash:
            raise ValueError("bad handshake in the initial payload")
    else:
        theirs = stream.read(68)
        if theirs[:20] != bytes([len(PROTOCOL)]) + PROTOCOL or theirs[28:48] != info_hash:
            raise ValueError("bad handshake")
    sock.sendall(enc(struct.pack(">IB", 1, 1)))  # unchoke
    served = 0
    while True:
        try:
            length = struct.unpack(">I", stream.read(4))[0]
        except EOFError:
            break
        if length == 0:
            continue
        body = stream.read(length)
        if body[0] == 6:
            index, begin, size = struct.unpack(">III", body[1:13])
            start = index * args.piece_length + begin
            block = data[start:start + size]
            sock.sendall(enc(struct.pack(">IBII", 9 + len(block), 7, index, begin) + block))
            served += len(block)
    print("SERVED", served, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--role", choices=["receiver", "initiator"], required=True)
    parser.add_argument("--method", choices=["full", "header"], required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--info-hash", required=True)
    parser.add_argument("--file", required=True)
    parser.add_argument("--piece-length", type=int, required=True)
    parser.add_argument("--ia", action="store_true")
    parser.add_argument("--same-segment", action="store_true")
    parser.add_argument("--s-leading-zero", action="store_true")
    args = parser.parse_args()
    info_hash = bytes.fromhex(args.info_hash)
    size = os.path.getsize(args.file)
    pieces = (size + args.piece_length - 1) // args.piece_length
    first_messages = handshake(info_hash) + bitfield(pieces)
    if args.role == "receiver":
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        print("PORT", server.getsockname()[1], flush=True)
        server.settimeout(60)
        sock, _ = server.accept()
        sock.settimeout(60)
        stream, enc, ia, sent_first = run_receiver(sock, args, info_hash, first_messages)
    else:
        sock = socket.create_connection(("127.0.0.1", args.port), timeout=60)
        print("CONNECTED", flush=True)
        stream, enc, ia, sent_first = run_initiator(sock, args, info_hash, first_messages)
        # Our handshake and bitfield went out as IA: the engine answers with its handshake.
        ia = b""
    serve(stream, enc, sock, args, info_hash, first_messages, sent_first, ia)


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # the test reads the reason from standard error
        print("FAILED", error, file=sys.stderr, flush=True)
        sys.exit(1)
