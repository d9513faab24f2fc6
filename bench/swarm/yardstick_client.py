#!/usr/bin/python3
"""The swarm bench's yardstick: one role of a transfer between two processes of an independent
client (Debian's python3-libtorrent), set up as a fast client would be: TCP only, no DHT, local
discovery, UPnP or NAT-PMP, no trackers, its high-performance seed settings. It speaks the same
lines on standard output as the bench's own roles, so the driver times both alike:

  seeder:  checks its files, prints "port N", serves until its input closes.
  leecher: prints "start", connects to --peer, prints
           "done wall= first_piece= steady_mbps= cpu= switches= error=" once every piece is in.

  yardstick_client.py --role seeder|leecher --torrent F --data DIR --host 127.0.0.x [--peer H:P]
"""

import argparse
import glob
import os
import resource
import sys
import time

try:
    import libtorrent as lt
except ImportError:
    print("error no-libtorrent", flush=True)
    sys.exit(2)


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def context_switches():
    total = 0
    for status in glob.glob("/proc/self/task/*/status"):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        total += int(line.split(":")[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def make_session(host):
    settings = lt.high_performance_seed()
    settings.update({
        "listen_interfaces": host + ":0",
        "outgoing_interfaces": host,
        "enable_dht": False,
        "dht_bootstrap_nodes": "",
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_outgoing_utp": False,
        "enable_incoming_utp": False,
        "enable_ip_notifier": False,
        "alert_mask": int(lt.alert_category.status | lt.alert_category.error | lt.alert_category.piece_progress),
    })
    return lt.session(settings)


def add(session, args):
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(args.torrent)
    params.save_path = args.data
    return session.add_torrent(params)


def seeder(args):
    session = make_session(args.host)
    handle = add(session, args)
    deadline = time.monotonic() + 120
    while not handle.status().is_seeding:
        if time.monotonic() > deadline:
            print("error seeder-not-seeding", flush=True)
            return 1
        session.wait_for_alert(100)
        for alert in session.pop_alerts():
            if isinstance(alert, lt.torrent_error_alert):
                print("error " + alert.message().replace(" ", "-"), flush=True)
                return 1
    print("port %d" % session.listen_port(), flush=True)
    while sys.stdin.buffer.read(1):
        pass
    return 0


def leecher(args):
    peer_host, peer_port = args.peer.rsplit(":", 1)
    cpu0 = cpu_seconds()
    switches0 = context_switches()
    start = time.monotonic()
    print("start", flush=True)
    session = make_session(args.host)
    handle = add(session, args)
    handle.connect_peer((peer_host, int(peer_port)))
    pieces = handle.torrent_file().num_pieces()
    piece_length = handle.torrent_file().piece_length()
    stored = []
    error = 0
    deadline = start + args.timeout
    done = False
    while not done and time.monotonic() < deadline:
        session.wait_for_alert(50)
        now = time.monotonic()
        for alert in session.pop_alerts():
            if isinstance(alert, lt.piece_finished_alert):
                stored.append(now)
            elif isinstance(alert, lt.torrent_finished_alert):
                done = True
            elif isinstance(alert, (lt.torrent_error_alert, lt.file_error_alert)):
                error = 1
                done = True
    end = time.monotonic()
    cpu = cpu_seconds() - cpu0
    switches = context_switches() - switches0
    if not done or len(stored) < pieces:
        print("error leecher-incomplete stored=%d of %d" % (len(stored), pieces), flush=True)
        return 1
    stored.sort()
    lo, hi = len(stored) // 10, len(stored) * 9 // 10
    steady = 0.0
    if hi > lo + 1 and stored[hi - 1] > stored[lo]:
        steady = (hi - 1 - lo) * piece_length / (stored[hi - 1] - stored[lo]) / 1e6
    print("done wall=%.3f first_piece=%.3f steady_mbps=%.1f cpu=%.3f switches=%d error=%d"
          % (end - start, stored[0] - start, steady, cpu, switches, error), flush=True)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--role", required=True, choices=["seeder", "leecher"])
    parser.add_argument("--torrent", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--peer", default="")
    parser.add_argument("--timeout", type=float, default=300)
    args = parser.parse_args()
    os.makedirs(args.data, exist_ok=True)
    return seeder(args) if args.role == "seeder" else leecher(args)


if __name__ == "__main__":
    sys.exit(main())
