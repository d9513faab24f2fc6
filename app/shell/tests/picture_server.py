#!/usr/bin/env python3
"""The picture-of-the-day service of the theme tests, on a loopback address only.

Usage: picture_server.py FOLDER HOST   (HOST: 127.0.0.1, 127.0.0.2 ...)

Prints "PORT <n>" once it listens. A GET of /a/b.jpg?q answers FOLDER/a_b.jpg with status 200,
or 404 when there is none; FOLDER/<name>.status holds another status; FOLDER/<name>.size makes the
answer that many zero bytes. While FOLDER/<name>.hold exists the answer waits. Every request is
appended to FOLDER/requests.log (path and query) before it is answered.
"""

import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = sys.argv[1]
HOST = sys.argv[2]
assert HOST.startswith("127."), "loopback only"


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(FOLDER, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        name = self.path.split("?", 1)[0].lstrip("/").replace("/", "_")
        base = os.path.join(FOLDER, name)
        while os.path.exists(base + ".hold"):
            time.sleep(0.01)
        status = 200
        if os.path.exists(base + ".status"):
            status = int(open(base + ".status").read())
        if os.path.exists(base + ".size"):
            body = bytes(int(open(base + ".size").read()))
        elif name and os.path.isfile(base):
            body = open(base, "rb").read()
        else:
            status, body = 404, b"none"
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


server = ThreadingHTTPServer((HOST, 0), Handler)
server.daemon_threads = True
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
