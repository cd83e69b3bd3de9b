"""A login with many kept texts waiting, through the real chat_server.

Run by hand (Debian's python3, with websockets), the server pinned apart from
this client:
    taskset -c 2,3 /usr/bin/python3 bench/offline/offline_login.py build/bin/chat_server \\
        build/bin/chat_passwd [--texts 100000] [--server-cpus 0,1]

bob sends TEXTS texts to alice while she is away; the server keeps them in its
store. Then alice logs in: measured is the time from her join to the last kept
text read. The reference is the same texts, the same client and the same
server, delivered live: alice online, bob sends them, measured from bob's
first send to alice reading the last. Prints both and their ratio, and how
long keeping the texts took (acks read back). Meanwhile carol, another user,
greets the server over and over from a process of her own: her longest wait
for an answer during each phase is how long the room stood still for the others.

With --nats, a nats-server with JetStream is started too (from PATH or
/usr/sbin) and the server runs as one node of a cluster with --store nats.
"""
import argparse
import asyncio
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from chatserver import ChatServer  # noqa: E402

WINDOW = 256  # texts bob has in flight before he waits for acks


async def login(url, name, password):
    ws = await websockets.connect(url, max_size=None)
    await ws.send(json.dumps({"stype": "join", "message": name, "password": password}))
    return ws


async def send_all(bob, texts, tag):
    """Sends `texts` texts to alice, never more than WINDOW unacknowledged; returns the acks."""
    acks = []
    sent = 0
    while len(acks) < texts:
        while sent < texts and sent - len(acks) < WINDOW:
            await bob.send(json.dumps({"stype": "to", "to": "alice", "message": "text %d" % sent,
                                       "id": "%s-%d" % (tag, sent)}))
            sent += 1
        reply = json.loads(await bob.recv())
        if reply.get("stype") == "ack":
            acks.append(reply)
    return acks


async def read_texts(ws, texts):
    got = 0
    while got < texts:
        if json.loads(await ws.recv()).get("stype") == "message":
            got += 1


def greet_loop(url, stop, result):
    """carol, in a process of her own: greets the server until `stop` is set; puts her longest wait."""
    async def loop():
        ws = await websockets.connect(url, max_size=None)
        await ws.send(json.dumps({"stype": "join", "message": "carol"}))
        longest = 0.0
        while not stop.is_set():
            began = time.perf_counter()
            await ws.send(json.dumps({"stype": "hi~"}))
            while json.loads(await ws.recv()).get("stype") != "Hi~":
                pass
            longest = max(longest, time.perf_counter() - began)
        await ws.close()
        return longest
    result.put(asyncio.run(loop()))


async def watched(url, work):
    """Runs `work` while carol greets from her own process; returns her longest wait (s)."""
    stop, result = multiprocessing.Event(), multiprocessing.Queue()
    carol = multiprocessing.Process(target=greet_loop, args=(url, stop, result))
    carol.start()
    await work
    stop.set()
    longest = await asyncio.get_running_loop().run_in_executor(None, result.get)
    carol.join()
    return longest


async def run(url, texts):
    bob = await login(url, "bob", "bobpw")
    # Kept while alice is away.
    start = time.perf_counter()
    acks = await send_all(bob, texts, "kept")
    keeping = time.perf_counter() - start
    assert all(a.get("stored") == 1 for a in acks), acks[:3]
    # Her login: join to the last kept text.
    start = time.perf_counter()

    async def arrive():
        ws = await login(url, "alice", "alicepw")
        await read_texts(ws, texts)
        return ws
    arrival = asyncio.ensure_future(arrive())
    stall_offline = await watched(url, arrival)
    alice = arrival.result()
    offline = time.perf_counter() - start
    # Reference: the same texts, live.
    start = time.perf_counter()
    reader = asyncio.create_task(read_texts(alice, texts))
    acks = []

    async def live_run():
        acks.extend(await send_all(bob, texts, "live"))
        await reader
    stall_live = await watched(url, live_run())
    live = time.perf_counter() - start
    assert all(a.get("count") == 1 for a in acks), acks[:3]
    await alice.close()
    await bob.close()
    return keeping, offline, live, stall_offline, stall_live


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("passwd")
    parser.add_argument("--texts", type=int, default=100000)
    parser.add_argument("--server-cpus", default="0,1")
    parser.add_argument("--nats", action="store_true", help="one node of a cluster, texts kept in JetStream")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "accounts")
        subprocess.run([args.passwd, "-c", path, "alice"], input=b"alicepw\n", check=True)
        subprocess.run([args.passwd, path, "bob"], input=b"bobpw\n", check=True)
        wrapper = os.path.join(directory, "pinned")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec taskset -c %s %s \"$@\"\n" % (args.server_cpus, args.server))
        os.chmod(wrapper, 0o755)
        store = ["--store", os.path.join(directory, "offline.db")]
        nats = None
        if args.nats:
            nats_server = shutil.which("nats-server") or shutil.which("nats-server", path="/usr/sbin")
            port = 14222 + os.getpid() % 1000
            nats = subprocess.Popen(["taskset", "-c", args.server_cpus, nats_server, "-js", "-a", "127.0.0.1",
                                     "-p", str(port), "-sd", os.path.join(directory, "js")],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1)
            store = ["--store", "nats", "--cluster", "nats://127.0.0.1:%d" % port]
        try:
            with ChatServer(wrapper, "--quiet", "--password-file", path, *store,
                            "--rate-limit", "1000000,1000000", "--offline-max-count", str(args.texts),
                            "--offline-max-bytes", str(1 << 30),
                            # Room for a server that queues a whole login at once, so it can be compared.
                            "--max-backlog", str(1 << 28)) as server:
                url = "ws://127.0.0.1:%d/null" % server.port
                keeping, offline, live, stall_offline, stall_live = asyncio.run(run(url, args.texts))
        finally:
            if nats is not None:
                nats.terminate()
                nats.wait()
    print("keeping %d texts for alice (acks read back): %.2f s (%.0f per second)"
          % (args.texts, keeping, args.texts / keeping))
    print("alice's login to her last kept text:        %.2f s" % offline)
    print("reference, the same texts delivered live:   %.2f s" % live)
    print("ratio (login / live): %.2f" % (offline / live))
    print("carol's longest wait for the room: login %.1f ms, live %.1f ms"
          % (stall_offline * 1000, stall_live * 1000))


if __name__ == "__main__":
    main()
