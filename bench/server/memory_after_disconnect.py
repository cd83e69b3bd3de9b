#!/usr/bin/env python3
"""Resident memory of chat_server idle, with N users joined, and after they all left.

Run by hand: python3 bench/server/memory_after_disconnect.py build/bin/chat_server [--users 10000] [--waves 2]
               [--cpus 0,1] [--settle 5]
The server is pinned to --cpus; users connect 500 at a time over raw sockets,
join, ask for the list once, and read whatever comes; then all of them close.
Prints VmRSS idle, with everybody joined and --settle seconds after each wave left.
"""
import argparse
import base64
import json
import os
import re
import resource
import selectors
import socket
import struct
import subprocess
import sys
import time


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return -1.0


def frame(text):
    payload = text.encode()
    mask = os.urandom(4)
    head = bytes([0x81])
    if len(payload) < 126:
        head += bytes([0x80 | len(payload)])
    else:
        head += bytes([0x80 | 126]) + struct.pack("!H", len(payload))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def open_user(port, name):
    s = socket.create_connection(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % key).encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = s.recv(4096)
        if not chunk:
            raise RuntimeError("closed during the handshake")
        answer += chunk
    s.sendall(frame(json.dumps({"stype": "join", "message": name})) + frame(json.dumps({"stype": "getusers"})))
    s.setblocking(False)
    return s


def drain(sockets, seconds):
    """Reads whatever the server sends for a while, so nothing waits for us."""
    selector = selectors.DefaultSelector()
    for s in sockets:
        selector.register(s, selectors.EVENT_READ)
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        for key, _ in selector.select(timeout=0.1):
            try:
                key.fileobj.recv(1 << 16)
            except (BlockingIOError, ConnectionError):
                pass
    selector.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("--users", type=int, default=10000)
    parser.add_argument("--waves", type=int, default=2)
    parser.add_argument("--cpus", default="0,1")
    parser.add_argument("--settle", type=float, default=5.0)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, args.users + 100)), hard))

    threads = str(len(args.cpus.split(",")))
    server = subprocess.Popen(["taskset", "-c", args.cpus, args.server, "--port", "0", "--quiet",
                               "--max-per-address", "1000000", "--threads", threads,
                               "--rate-limit", "1000000,1000000"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        port = None
        while port is None:
            line = server.stdout.readline()
            if not line:
                sys.exit("the server did not start")
            found = re.search(r"listening on .*:(\d+)", line)
            if found:
                port = int(found.group(1))
        time.sleep(0.5)
        print("idle: %.1f MiB" % rss_mib(server.pid))
        for wave in range(1, args.waves + 1):
            users = []
            for start in range(0, args.users, 500):
                users += [open_user(port, "u%d_%d" % (wave, i)) for i in range(start, min(args.users, start + 500))]
                drain(users, 0.05)
            drain(users, 2.0)
            print("wave %d: %d joined: %.1f MiB" % (wave, len(users), rss_mib(server.pid)))
            for s in users:
                s.close()
            time.sleep(args.settle)
            print("wave %d: %.0f s after all left: %.1f MiB" % (wave, args.settle, rss_mib(server.pid)))
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    main()
