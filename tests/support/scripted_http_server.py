#!/usr/bin/env python3
"""A scripted HTTP(S) server for tests, on 127.0.0.1 only.

Usage: scripted_http_server.py SCRIPT.json LOG.jsonl [CERT.pem KEY.pem]

Prints "PORT <n>" once it listens. SCRIPT maps a path (without query) to a list of answers; the
n-th request of a path gets the n-th answer, the last one repeats. Every request is appended to LOG
as one JSON line before it is answered. SCRIPT is read again for every request. An answer is a JSON object:
  status (200), headers {}, location (a Location header),
  body: a JSON value bencoded ({"$hex": "..."} is a byte string), or raw: text sent as it is,
  chunked: send the body in chunked encoding,
  stall: "accept" (never answer; LOG gets {"event": "closed", "closed_path": p} once the client hangs up), "mid_body" (headers and half the body, then nothing),
  huge: that many bytes in chunked encoding; LOG gets {"event": "huge", "sent": n, "all": bool},
  file: a path whose bytes are served, with "Range: bytes=a-b" as 206 (200 without Range); with
  fault: "short" (half the range, no Content-Length), "whole" (200 and the whole file), "oversize"
  (the range and more, no Content-Length), "bad_range" (Content-Range one byte off), "stall_headers"
  (headers, then nothing), "stall_mid" (headers and half the range, then nothing),
  swarm: true: a tracker answering with the compact peers it has seen for the info hash (the
  requester's own address and port left out).
"""

import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def bencode(v):
    if isinstance(v, bool) or isinstance(v, int):
        return b"i%de" % int(v)
    if isinstance(v, (bytes, bytearray)):
        return b"%d:%s" % (len(v), bytes(v))
    if isinstance(v, str):
        return bencode(v.encode())
    if isinstance(v, list):
        return b"l" + b"".join(bencode(x) for x in v) + b"e"
    if isinstance(v, dict) and "$hex" in v:
        return bencode(bytes.fromhex(v["$hex"]))
    return b"d" + b"".join(bencode(k) + bencode(v[k]) for k in sorted(v)) + b"e"


SCRIPT_PATH = sys.argv[1]
LOG = open(sys.argv[2], "a", buffering=1)
LOCK = threading.Lock()
COUNTS = {}
SWARMS = {}


def log(entry):
    with LOCK:
        LOG.write(json.dumps(entry) + "\n")
        LOG.flush()


def query_pairs(query):
    pairs = []
    for piece in query.split("&") if query else []:
        name, _, value = piece.partition("=")
        pairs.append((name, urllib.parse.unquote_to_bytes(value)))
    return pairs


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def wait_for_close(self):
        self.connection.settimeout(30)
        try:
            while self.connection.recv(65536):
                pass
        except OSError:
            pass

    def answer(self):
        path, _, query = self.path.partition("?")
        length = int(self.headers.get("Content-Length") or 0)
        body_in = self.rfile.read(length) if length else b""
        with LOCK:
            n = COUNTS.get(path, 0)
            COUNTS[path] = n + 1
        log({"path": path, "query": query, "method": self.command, "headers": dict(self.headers.items()),
             "client": list(self.client_address[:2]), "body": body_in.decode("latin-1")})
        # Read again for every request: a test may change the script while the server runs.
        with open(SCRIPT_PATH) as f:
            script = json.load(f)
        answers = script.get(path) or [{"status": 404, "raw": "not scripted"}]
        a = answers[min(n, len(answers) - 1)]
        self.close_connection = True
        if a.get("stall") == "accept":
            self.wait_for_close()
            log({"event": "closed", "closed_path": path})
            return
        if a.get("swarm"):
            a = dict(a, body=self.swarm(query))
        status = a.get("status", 200)
        if "huge" in a:
            self.send_huge(status, a["huge"])
            return
        if "file" in a:
            self.send_file(a)
            return
        body = a["raw"].encode() if "raw" in a else bencode(a.get("body", {}))
        self.send_response(status)
        for k, v in a.get("headers", {}).items():
            self.send_header(k, v)
        if "location" in a:
            self.send_header("Location", a["location"])
        self.send_header("Connection", "close")
        if a.get("stall") == "mid_body":
            self.send_header("Content-Length", str(len(body) * 2 + 100))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.wait_for_close()
            return
        if a.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 7):
                part = body[i:i + 7]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    def send_file(self, a):
        with open(a["file"], "rb") as f:
            data = f.read()
        fault = a.get("fault")
        wanted = self.headers.get("Range", "")
        first, last = 0, len(data) - 1
        status = 200
        if wanted.startswith("bytes=") and fault != "whole":
            a_, _, b_ = wanted[6:].partition("-")
            first, last = int(a_), min(int(b_), len(data) - 1)
            status = 206
        body = data[first:last + 1]
        self.send_response(status)
        self.send_header("Connection", "close")
        if status == 206:
            shift = 1 if fault == "bad_range" else 0
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first + shift, last + shift, len(data)))
        if fault == "short":
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            return
        if fault == "oversize":
            self.end_headers()
            self.wfile.write(body + b"y" * 4096)
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if fault == "stall_headers":
            self.wfile.flush()
            self.wait_for_close()
            return
        if fault == "stall_mid":
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.wait_for_close()
            return
        self.wfile.write(body)

    def send_huge(self, status, size):
        sent = 0
        chunk = b"x" * 65536
        try:
            self.send_response(status)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            while sent < size:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                sent += len(chunk)
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            log({"event": "huge", "sent": sent, "all": True})
        except OSError:
            log({"event": "huge", "sent": sent, "all": False})

    def swarm(self, query):
        pairs = dict(query_pairs(query))
        key = pairs.get("info_hash", b"")
        port = int(pairs.get("port", b"0"))
        me = (self.client_address[0], port)
        with LOCK:
            seen = SWARMS.setdefault(key, [])
            if me not in seen:
                seen.append(me)
            others = [p for p in seen if p != me]
        compact = b"".join(socket.inet_aton(h) + p.to_bytes(2, "big") for h, p in others)
        return {"interval": 60, "peers": {"$hex": compact.hex()}}


def exit_with_parent():
    # A test that crashed leaves no server behind.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    threading.Thread(target=exit_with_parent, daemon=True).start()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
