"""The room during a flood of password joins, through the real chat_server.

Run by hand (Debian's python3, with websockets), the server pinned apart from
this generator:
    taskset -c 2,3 /usr/bin/python3 bench/accounts/join_flood.py build/bin/chat_server \\
        build/bin/chat_passwd [--flood 64] [--pings 300] [--server-cpus 0,1]

One user sends itself a chat text and waits for it, again and again: the
round trip of chat through the server. Measured first in a quiet room (the
reference), then while FLOOD connections join under a name from the accounts
file with its right password as fast as they are answered (so nothing is
slowed down and every join costs a full check). Prints both round trips, their
ratio, and the joins per second the server answered during the flood.
"""
import argparse
import asyncio
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from chatserver import ChatServer  # noqa: E402


async def round_trips(url, count):
    async with websockets.connect(url, max_size=None) as ws:
        await ws.send(json.dumps({"stype": "join", "message": "pinger"}))
        times = []
        for i in range(count):
            start = time.perf_counter()
            await ws.send(json.dumps({"stype": "to", "to": "pinger", "message": str(i)}))
            while json.loads(await ws.recv()).get("message") != str(i):
                pass
            times.append((time.perf_counter() - start) * 1000)
        return times


async def flooder(url, password, stop, answered):
    async with websockets.connect(url, max_size=None) as ws:
        while not stop.is_set():
            # The server reads nothing behind a join until its check is done,
            # so the list asked right behind it answers once the join is.
            await ws.send(json.dumps({"stype": "join", "message": "alice", "password": password}))
            await ws.send(json.dumps({"stype": "getusers"}))
            while json.loads(await ws.recv())["stype"] not in ("onlineClients", "refused"):
                pass
            answered[0] += 1


async def flood_run(url, password, flood, pings):
    stop = asyncio.Event()
    answered = [0]

    async def one(i):
        try:
            await flooder(url, password, stop, answered)
        except websockets.ConnectionClosed:
            pass

    tasks = [asyncio.create_task(one(i)) for i in range(flood)]
    await asyncio.sleep(1.0)  # the pool is saturated before measuring
    before, start = answered[0], time.perf_counter()
    times = await round_trips(url, pings)
    rate = (answered[0] - before) / (time.perf_counter() - start)
    stop.set()
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    return times, rate


def summary(times):
    times = sorted(times)
    return "median %.2f ms, p99 %.2f ms" % (statistics.median(times), times[int(len(times) * 0.99) - 1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("passwd")
    parser.add_argument("--flood", type=int, default=64)
    parser.add_argument("--pings", type=int, default=300)
    parser.add_argument("--server-cpus", default="0,1")
    args = parser.parse_args()
    password = "correct horse battery staple"
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "accounts")
        subprocess.run([args.passwd, "-c", path, "alice"], input=(password + "\n").encode(), check=True)
        wrapper = os.path.join(directory, "pinned")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec taskset -c %s %s \"$@\"\n" % (args.server_cpus, args.server))
        os.chmod(wrapper, 0o755)
        with ChatServer(wrapper, "--quiet", "--password-file", path) as server:
            url = "ws://127.0.0.1:%d/null" % server.port
            quiet = asyncio.run(round_trips(url, args.pings))
            flooded, rate = asyncio.run(flood_run(url, password, args.flood, args.pings))
    print("chat round trip, quiet room:            ", summary(quiet))
    print("chat round trip, %3d joins with checks: " % args.flood, summary(flooded))
    print("ratio of medians (flood / quiet): %.2f" % (statistics.median(flooded) / statistics.median(quiet)))
    print("joins with a password answered during the flood: %.1f per second" % rate)


if __name__ == "__main__":
    main()
