#!/usr/bin/env python3
"""An independent DHT and client for the interop test, run as a black box through Debian's
python3-libtorrent bindings. Two libtorrent sessions (127.0.0.2 and 127.0.0.3) form a DHT with
the node under test, on loopback addresses of the test's own network namespace only.

Arguments: our DHT node "host:port", our tracker's announce URL, then three info hashes (hex):
the one A announces, the one our node announces (looked up by B), the one A announces to the
tracker. Prints "ready" once both sessions listen, waits for "go" on its input, then prints one
line per result, "key value", and "done" at the end; runs on until its input closes. Exits 3
without the bindings."""

import socket
import sys
import time

try:
    import libtorrent as lt
except ImportError:
    print("no-libtorrent", flush=True)
    sys.exit(3)


def report(key, value):
    print(f"{key} {value}", flush=True)


def session(address):
    settings = {
        "listen_interfaces": f"{address}:6881",
        "outgoing_interfaces": address,
        "enable_dht": True,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "dht_bootstrap_nodes": "",
        "dht_restrict_routing_ips": False,
        "dht_restrict_search_ips": False,
        "dht_enforce_node_id": False,
        "dht_ignore_dark_internet": False,
        "dht_prefer_verified_node_ids": False,
        "allow_multiple_connections_per_ip": True,
        # Our tracker is on loopback: its scrape path would be refused otherwise.
        "ssrf_mitigation": False,
        "alert_mask": lt.alert.category_t.all_categories,
    }
    return lt.session(settings)


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, dict):
        return b"d" + b"".join(bencode(k) + bencode(value[k]) for k in sorted(value)) + b"e"
    raise TypeError(value)


def ask_unknown_method(host, port):
    """A query our node does not know; its answer, raw."""
    query = {b"t": b"zz", b"y": b"q", b"q": b"sample_infohashes",
             b"a": {b"id": b"\x42" * 20, b"target": b"\x43" * 20}}
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        udp.bind(("127.0.0.4", 0))
        udp.settimeout(5)
        udp.sendto(bencode(query), (host, port))
        try:
            answer, _ = udp.recvfrom(2048)
        except socket.timeout:
            return b""
    return answer


def main():
    ours_host, ours_port = sys.argv[1].rsplit(":", 1)
    ours_port = int(ours_port)
    tracker = sys.argv[2]
    hash_a, hash_ours, hash_tracker = (lt.sha1_hash(bytes.fromhex(h)) for h in sys.argv[3:6])

    a = session("127.0.0.2")
    b = session("127.0.0.3")
    # Both listen and run their DHT before the node under test is started and told of them.
    started = time.time()
    while not all(s.is_listening() and s.is_dht_running() for s in (a, b)):
        if time.time() - started > 20:
            print("not-listening", flush=True)
            sys.exit(4)
        time.sleep(0.05)
    print("ready", flush=True)
    if sys.stdin.readline().strip() != "go":
        return
    for s in (a, b):
        s.add_dht_node((ours_host, ours_port))
    a.add_dht_node(("127.0.0.3", 6881))
    b.add_dht_node(("127.0.0.2", 6881))

    def add(info_hash, trackers):
        atp = lt.add_torrent_params()
        atp.info_hashes = lt.info_hash_t(info_hash)
        atp.save_path = "/tmp"
        atp.trackers = trackers
        atp.flags &= ~lt.torrent_flags.auto_managed
        atp.flags &= ~lt.torrent_flags.paused
        return a.add_torrent(atp)

    # A announces its torrent to the DHT as any client does; the other one to our tracker.
    on_dht = add(hash_a, [])
    handle = add(hash_tracker, [tracker])

    deadline = time.time() + 60
    found_ours = False
    announced_tracker = False
    scraped = False
    next_round = 0
    while time.time() < deadline and not (found_ours and announced_tracker and scraped):
        if time.time() >= next_round:
            on_dht.force_dht_announce()
            if not found_ours:
                b.dht_get_peers(hash_ours)
            if announced_tracker and not scraped:
                handle.scrape_tracker()
            next_round = time.time() + 1
        for s in (a, b):
            for alert in s.pop_alerts():
                if isinstance(alert, lt.dht_get_peers_reply_alert) and str(alert.info_hash) == str(hash_ours):
                    for ip, port in alert.peers():
                        if ip == ours_host:
                            report("found-ours", f"{ip}:{port}")
                            found_ours = True
                elif isinstance(alert, lt.tracker_reply_alert):
                    report("tracker-reply", alert.num_peers)
                    announced_tracker = True
                elif isinstance(alert, lt.scrape_reply_alert):
                    report("scrape", f"{alert.complete} {alert.incomplete}")
                    scraped = True
                elif isinstance(alert, lt.scrape_failed_alert):
                    report("scrape-failed", alert.error_message())
                elif isinstance(alert, lt.tracker_error_alert):
                    report("tracker-error", alert.error_message())
        time.sleep(0.05)
    # Last: the probe's address never answers again, and lookups would wait for it.
    answer = ask_unknown_method(ours_host, ours_port)
    report("unknown-method", "204" if b"i204e" in answer else "none:" + answer.hex())
    print("done", flush=True)
    # Keep answering our node's lookups until the test closes our input.
    sys.stdin.read()


if __name__ == "__main__":
    main()
