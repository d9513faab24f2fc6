#!/usr/bin/env python3
"""A good peer that shakes hands with Message Stream Encryption (full RC4) again and again, as the
initiator, from its own loopback address: each try connects, runs the key exchange, sends its
handshake and waits up to 5 s for the engine's. Prints "ANSWERED n TRIES m". The protocol part is
the swarm tests' independent peer (tests/swarm/support/mse_peer.py)."""

import argparse
import os
import socket
import sys
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "swarm", "support"))
import mse_peer  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--info-hash", required=True)
    parser.add_argument("--tries", type=int, default=40)
    parser.add_argument("--source", default="127.0.0.51")
    args = parser.parse_args()
    info_hash = bytes.fromhex(args.info_hash)
    answered = 0
    for _ in range(args.tries):
        try:
            sock = socket.create_connection(("127.0.0.1", args.port), timeout=5, source_address=(args.source, 0))
            with sock:
                options = types.SimpleNamespace(method="full", ia=False)
                ours = mse_peer.handshake(info_hash)
                stream, enc, _, _ = mse_peer.run_initiator(sock, options, info_hash, ours)
                sock.sendall(enc(ours))
                theirs = stream.read(68)
                if theirs[28:48] == info_hash:
                    answered += 1
        except Exception:  # a try the engine dropped or never answered
            pass
    print("ANSWERED", answered, "TRIES", args.tries, flush=True)


if __name__ == "__main__":
    main()
