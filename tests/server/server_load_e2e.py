"""chat_server under bursts and abuse, driven by foreign clients (Python websockets).

usage: server_load_e2e.py PATH_TO_CHAT_SERVER [TEST_NAME ...]

Every wait is bounded; nothing here measures time.
"""

import asyncio
import os
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile

import websockets

from server_e2e import WAIT, Server, closed_with, expect_nothing_pending, greet, joined, receive, request, run
from testtime import SANITIZER

# Resident memory the server may use in the abuse tests below.
RSS_BOUND_KB = 100 * 1024

# These tests flood on purpose, to prove the server's other bounds.
FLOODS_ALLOWED = ("--rate-limit", "1000000,1000000")


def assert_rss_bounded(kb):
    # A sanitizer's shadow memory and its quarantine of freed blocks are resident
    # too: the bound holds for the suite's ordinary build only.
    if not SANITIZER:
        assert kb < RSS_BOUND_KB, kb


def rss_kb(server):
    with open("/proc/%d/status" % server.process.pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


async def reader(server, nickname):
    ws = await server.connect(max_size=None)
    fd, _ = await greet(ws)
    await ws.send(request("join", message=nickname))
    # Connections are served in parallel: the join has taken effect once a
    # later request on the same connection is answered.
    await still_served(ws)
    return ws, fd


async def still_served(ws):
    """The connection was not cut: a greeting is still answered after everything else."""
    await ws.send(request("hi~"))
    while True:
        note = await receive(ws)
        if note["stype"] == "Hi~":
            return


async def connect_many(server, count, **kwargs):
    return await asyncio.gather(*(server.connect(**kwargs) for _ in range(count)))


# --- storms: a table of floods, each checked the same way --------------------
# A storm floods the room from its own connections; `watch` reads one reader's
# messages until the reader has seen the storm's final state. Every reader must
# get there and none may be cut off.

async def burst_storm(server):
    senders = [await reader(server, "sender%d" % i) for i in range(2)]
    sent = 10000

    async def drain(ws):
        # Senders are users too, and read what reaches them as clients do;
        # one that stopped reading would rightly slow the other down.
        try:
            async for _ in ws:
                pass
        except websockets.ConnectionClosed:
            pass
    for ws, _ in senders:
        asyncio.ensure_future(drain(ws))

    async def flood(ws, index):
        for i in range(sent):
            await ws.send(request("toall", message="%d %d" % (index, i)))
    await asyncio.gather(*(flood(ws, i) for i, (ws, _) in enumerate(senders)))
    expected = {fd: sent for _, fd in senders}

    async def watch(ws):
        nxt = {fd: 0 for fd in expected}
        while nxt != expected:
            note = await receive(ws)
            if note["stype"] != "message":
                continue
            index, number = note["message"].split()
            assert int(number) == nxt[note["ffd"]], "sender %s: %s after %d" % (index, number, nxt[note["ffd"]])
            nxt[note["ffd"]] += 1
    return watch


async def rename_storm(server):
    ws, fd = await reader(server, "renamer")
    renames = 5000
    for i in range(renames):
        await ws.send(request("join", message="r%d" % i))
    final = "r%d" % (renames - 1)

    async def watch(reader_ws):
        names = {}
        while names.get(fd) != final:
            note = await receive(reader_ws)
            for user in note.get("arrayUser", []):
                if note["stype"] == "newjoin":
                    names[user["fd"]] = user["nickname"]
                elif note["stype"] == "dropline":
                    names.pop(user["fd"], None)
    return watch


STORMS = {"burst": burst_storm, "rename": rename_storm}


async def run_storm(program, storm):
    with Server(program, "--quiet", *FLOODS_ALLOWED) as server:
        readers = [await reader(server, "reader%d" % i) for i in range(3)]
        stormed = asyncio.ensure_future(storm(server))
        # The readers read all along, while the storm is under way.
        backlog = [asyncio.Queue() for _ in readers]

        async def pump(ws, queue):
            try:
                while True:
                    queue.put_nowait(await ws.recv())
            except websockets.ConnectionClosed as closed:
                queue.put_nowait(closed)

        pumps = [asyncio.ensure_future(pump(ws, q)) for (ws, _), q in zip(readers, backlog)]

        class Feed:
            def __init__(self, queue):
                self.queue = queue

            async def recv(self):
                item = await self.queue.get()
                if isinstance(item, Exception):
                    raise AssertionError("reader cut off: %r" % item)
                return item

        watch = await asyncio.wait_for(stormed, 10 * WAIT)
        await asyncio.wait_for(asyncio.gather(*(watch(Feed(q)) for q in backlog)), 10 * WAIT)
        for p in pumps:
            p.cancel()
        for ws, _ in readers:
            await still_served(ws)
        assert server.process.poll() is None


async def test_storms(program):
    for name, storm in STORMS.items():
        print("  storm", name, flush=True)
        await run_storm(program, storm)


# --- a receiver's lag is its own ------------------------------------------------
# One sender, three readers and one laggard that reads nothing or little: the
# readers get every message in order and are never cut; the laggard is closed
# with 1008 once more than its bound waits for it. How long the readers needed
# is a benchmark figure (bench/server), not asserted here.

async def laggard_silent(ws, done):
    await done.wait()


async def laggard_slow(ws, done):
    try:
        while not done.is_set():
            await asyncio.wait_for(ws.recv(), WAIT)
            await asyncio.sleep(0.002)
    except websockets.ConnectionClosed:
        pass


LAGGARDS = {"silent": laggard_silent, "slow": laggard_slow}


async def test_laggard_vs_readers(program):
    sent, body = 8000, "b" * 1000
    for name, lag in LAGGARDS.items():
        print("  laggard", name, flush=True)
        with Server(program, "--quiet", *FLOODS_ALLOWED, "--max-backlog", "4194304") as server:
            readers = [await reader(server, "reader%d" % i) for i in range(3)]
            laggard = await silent_reader(server, "laggard")
            sender, fd_s = await reader(server, "sender")
            for ws, _ in readers:
                while (await receive(ws))["stype"] != "newjoin":
                    pass
            done = asyncio.Event()
            lagging = asyncio.ensure_future(lag(laggard, done))

            async def drain():
                try:
                    async for _ in sender:
                        pass
                except websockets.ConnectionClosed:
                    pass
            draining = asyncio.ensure_future(drain())

            async def read_all(ws):
                got = 0
                while got < sent:
                    note = await receive(ws)
                    if note["stype"] != "message":
                        continue
                    assert note["ffd"] == fd_s and note["message"] == "%d %s" % (got, body), \
                        "out of order at %d" % got
                    got += 1

            async def flood():
                for i in range(sent):
                    await sender.send(request("toall", message="%d %s" % (i, body)))
            await asyncio.gather(flood(), *(read_all(ws) for ws, _ in readers))
            done.set()
            await lagging
            assert await closed_with(laggard) == 1008
            assert laggard.close_reason == "too slow", laggard.close_reason
            for ws, _ in readers:
                await still_served(ws)
            draining.cancel()
            assert server.process.poll() is None


# --- abuse ---------------------------------------------------------------------

async def test_getusers_amplification(program):
    # Long stall time: the askers below never read, and are not cut while measured.
    with Server(program, "--quiet", *FLOODS_ALLOWED, "--stall-ms", "600000") as server:
        # A nickname over the cap is refused: nobody hears of it.
        watcher, _, _ = await joined(server, "watcher")
        long_name = await server.connect()
        await long_name.send(request("join", message="n" * 60000))
        await watcher.send(request("getusers"))
        assert await receive(watcher) == {"stype": "onlineClients", "arrayUser": []}

        before = rss_kb(server)
        askers = []
        for i in range(150):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.connect(("127.0.0.1", server.port))
            ws = await asyncio.wait_for(websockets.connect(server.url, sock=sock, max_queue=1), WAIT)
            await ws.send(request("join", message=("%03d" % i) * 85))
            askers.append(ws)
        for _ in range(50):
            for ws in askers:
                await ws.send(request("getusers"))
        # The room is still served (answers to others go out) and memory stays low.
        await watcher.send(request("getusers"))
        while (await receive(watcher))["stype"] != "onlineClients":
            pass
        after = rss_kb(server)
        print("  resident: %d KiB before, %d KiB after" % (before, after))
        assert_rss_bounded(after)


def client_frame(opcode, payload, fin):
    """One masked frame as a client sends it (mask of zeros)."""
    head = bytes([(0x80 if fin else 0) | opcode])
    length = len(payload)
    if length < 126:
        head += bytes([0x80 | length])
    else:
        head += bytes([0x80 | 126]) + struct.pack("!H", length)
    return head + b"\0\0\0\0" + payload


FRAGMENT_FLOODS = {
    "empty_continuations": lambda: client_frame(0x0, b"", False),
    "one_byte_continuations": lambda: client_frame(0x0, b"x", False),
    "pings_and_empty_continuations": lambda: client_frame(0x9, b"", True) + client_frame(0x0, b"", False),
}


async def test_fragment_flood(program):
    with Server(program, "--quiet", *FLOODS_ALLOWED, "--max-fragments", "64") as server:
        # Stays through all floods; a flood starts once the last one's users have left.
        watcher, _, _ = await joined(server, "watcher")
        for name, frame in FRAGMENT_FLOODS.items():
            print("  flood", name, flush=True)
            # Up to the limit, fragments make one message.
            a, fd_a, _ = await joined(server, "anna", [watcher])
            b, fd_b, _ = await joined(server, "ben", [watcher, a])
            whole = request("toall", message="whole")
            await a.send([whole[:5], whole[5:10], whole[10:]])
            for ws in (watcher, b):
                assert (await receive(ws))["message"] == "whole"

            loop = asyncio.get_running_loop()
            sock = socket.create_connection(("127.0.0.1", server.port))
            sock.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
            sock.settimeout(WAIT)
            assert b" 101 " in sock.recv(4096)
            # One message opened, then only ever continued.
            opener, chunk = client_frame(0x1, b"{", False), frame() * 1000

            def flood():
                try:
                    sock.sendall(opener)
                    for _ in range(100000):
                        sock.sendall(chunk)
                except OSError:
                    return True
                return False
            ended = await loop.run_in_executor(None, flood)
            assert ended, "an endless message was never ended"
            # Ended like any message over a limit: with a close frame, 1009.
            said = b""
            try:
                while True:
                    chunk = sock.recv(4096)
                    if not chunk:
                        break
                    said += chunk
            except OSError:
                pass
            sock.close()
            assert said.endswith(b"\x88\x02\x03\xf1"), said[-16:]
            await a.close()
            await b.close()
            # A client sees its close completed a moment before the server lets the user go.
            present = {fd_a, fd_b}
            while present:
                note = await receive(watcher)
                assert note["stype"] == "dropline", note
                present.difference_update(user["fd"] for user in note["arrayUser"])
        assert server.process.poll() is None


# What one read brings from a sender goes to each receiver together; what the
# sender sent last must still leave at once, whatever follows it in the same
# read and though the sender then falls silent.
ONE_READ = {
    "texts_alone": ("text", "text", "text"),
    "texts_then_a_ping": ("text", "text", "ping"),
    "a_ping_between": ("text", "ping", "text"),
    "a_ping_first": ("ping", "text", "text"),
}


async def test_one_read_of_texts_and_pings(program):
    with Server(program, "--quiet", *FLOODS_ALLOWED) as server:
        reader, _, _ = await joined(server, "reader")
        for name, frames in ONE_READ.items():
            print("  row", name, flush=True)
            sock = socket.create_connection(("127.0.0.1", server.port))
            sock.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
            sock.settimeout(WAIT)
            assert b" 101 " in sock.recv(4096)
            sock.sendall(client_frame(0x1, request("join", message=name).encode(), True))
            note = await receive(reader)
            assert note["stype"] == "newjoin", note
            texts = ["%s %d" % (name, i) for i, kind in enumerate(frames) if kind == "text"]
            burst = b""
            for i, kind in enumerate(frames):
                if kind == "text":
                    burst += client_frame(0x1, request("toall", message="%s %d" % (name, i)).encode(), True)
                else:
                    burst += client_frame(0x9, b"", True)
            # One segment, then nothing more from this sender while the reader waits.
            sock.sendall(burst)
            got = [(await receive(reader))["message"] for _ in texts]
            assert got == texts, got
            sock.close()
            note = await receive(reader)
            assert note["stype"] == "dropline", note
        assert server.process.poll() is None


async def test_mass_disconnect(program):
    users = 1500
    with Server(program, "--quiet", *FLOODS_ALLOWED) as server:
        watcher, _, _ = await joined(server, "watcher")
        before = rss_kb(server)
        crowd = await connect_many(server, users)
        for i, ws in enumerate(crowd):
            await ws.send(request("join", message="user%d" % i))
        online = set()
        while len(online) < users:
            note = await receive(watcher)
            assert note["stype"] == "newjoin", note
            online.update(user["fd"] for user in note["arrayUser"])
        for ws in crowd:
            ws.transport.abort()
        frames = 0
        while online:
            note = await receive(watcher)
            assert note["stype"] == "dropline", note
            online.difference_update(user["fd"] for user in note["arrayUser"])
            frames += 1
        await watcher.send(request("getusers"))
        assert await receive(watcher) == {"stype": "onlineClients", "arrayUser": []}
        after = rss_kb(server)
        print("  %d users left in %d dropline frames; resident %d KiB before, %d KiB after" %
              (users, frames, before, after))
        assert_rss_bounded(after)


async def test_join_notices_merge_for_a_waiting_reader(program):
    joiners = 300
    with Server(program, "--quiet", *FLOODS_ALLOWED) as server:
        # Hears of every join after its own, as they take effect.
        watcher, _, _ = await joined(server, "watcher")
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(("127.0.0.1", server.port))
        slow = await asyncio.wait_for(websockets.connect(server.url, sock=sock, max_queue=1), WAIT)
        fd_slow, _ = await greet(slow)
        await slow.send(request("join", message="slow"))
        # The slow reader is in the room before anyone of the crowd joins.
        note = await receive(watcher)
        assert note["stype"] == "newjoin" and note["arrayUser"][0]["fd"] == fd_slow, note
        crowd = await connect_many(server, joiners)
        for i, ws in enumerate(crowd):
            await ws.send(request("join", message="%04d" % i + "j" * 200))
        # Joins on many connections take effect in any order and at any time:
        # the crowd is in once the watcher has heard of all of it.
        crowd_fds = set()
        while len(crowd_fds) < joiners:
            note = await receive(watcher)
            assert note["stype"] == "newjoin", note
            crowd_fds.update(user["fd"] for user in note["arrayUser"])
        seen, frames = set(), 0
        while len(seen) < joiners:
            note = await receive(slow)
            assert note["stype"] == "newjoin", note
            seen.update(user["fd"] for user in note["arrayUser"])
            frames += 1
        assert seen == crowd_fds, seen ^ crowd_fds
        print("  %d joins reached the waiting reader in %d frames" % (joiners, frames))
        assert frames < joiners, frames


async def test_stop_with_many_users(program):
    users = 1000
    with Server(program, "--quiet", *FLOODS_ALLOWED) as server:
        crowd = await connect_many(server, users)
        for i, ws in enumerate(crowd):
            await ws.send(request("join", message="user%d" % i))
        await still_served(crowd[-1])
        server.process.send_signal(signal.SIGTERM)

        async def last_words(ws):
            kinds = set()
            try:
                while True:
                    kinds.add((await asyncio.wait_for(ws.recv(), WAIT))[:40])
            except websockets.ConnectionClosed:
                pass
            return ws.close_code, [k for k in kinds if "dropline" in k]
        results = await asyncio.gather(*(last_words(ws) for ws in crowd))
        assert all(code == 1001 for code, _ in results), set(code for code, _ in results)
        assert not any(drops for _, drops in results), "a dropline was sent while stopping"
        assert await server.exit_code() == 0


# --- stopping, whatever the peers do ------------------------------------------
# Each row leaves peers in some state and stops the server with SIGTERM: it must
# exit 0, and a peer that reads must get its 1001. The drain time of a row is
# either short (peers that never answer the close are left after it) or far
# longer than any wait here (nothing may wait for it).

async def silent_reader(server, nickname):
    """Joined, with a tiny receive window, and never reads again."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", server.port))
    ws = await asyncio.wait_for(websockets.connect(server.url, sock=sock, max_queue=1), WAIT)
    await ws.send(request("join", message=nickname))
    return ws


async def silent_peers_with_data_queued(server, reader_ws):
    sender, _, _ = await joined(server, "sender")
    silent = [await silent_reader(server, "silent%d" % i) for i in range(4)]
    await still_served(sender)
    body = "z" * 30000
    # Never awaited: the sender may be held back before all of it is read.
    flood = asyncio.ensure_future(asyncio.gather(*(sender.send(request("toall", message=body))
                                                   for _ in range(200)), return_exceptions=True))
    # What reached the reader was queued to the silent ones too.
    while (await receive(reader_ws))["stype"] != "message":
        pass
    return [flood] + silent


async def stalled_open(server, reader_ws):
    """A TCP connection that says nothing: still in its TLS or WebSocket handshake."""
    sock = socket.create_connection(("127.0.0.1", server.port))
    return [sock]


async def opened_and_closed(server, reader_ws):
    sock = socket.create_connection(("127.0.0.1", server.port))
    sock.close()
    return []


def make_pki(directory):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "make_test_pki.sh")
    subprocess.run(["sh", script, directory], check=True, timeout=WAIT)
    return ["--tls-cert", os.path.join(directory, "server.pem"), "--tls-key", os.path.join(directory, "server.key")]


# name: (TLS, drain ms, what the peers do)
STOP_CASES = {
    "silent_joined_peers_with_data_queued": (False, 300, silent_peers_with_data_queued),
    "connection_in_websocket_handshake": (False, 600000, stalled_open),
    "connection_in_tls_handshake": (True, 600000, stalled_open),
    "tls_connection_gone_before_handshake": (True, 600000, opened_and_closed),
}


async def test_stop_whatever_peers_do(program):
    with tempfile.TemporaryDirectory() as pki:
        tls_args = None
        for name, (tls, drain_ms, peers) in STOP_CASES.items():
            print("  stop with", name, flush=True)
            args = ["--quiet", "--stop-grace-ms", str(drain_ms)]
            if tls:
                tls_args = tls_args or make_pki(pki)
                args += tls_args
            with Server(program, *args) as server:
                # A TLS server is not reached by these clients; its row has no reader.
                reader_ws = None if tls else (await joined(server, "reader"))[0]
                held = await peers(server, reader_ws)
                server.process.send_signal(signal.SIGTERM)
                if reader_ws is not None:
                    assert await closed_with(reader_ws) == 1001
                assert await server.exit_code() == 0
                for item in held:
                    if isinstance(item, socket.socket):
                        item.close()
                    elif isinstance(item, asyncio.Future):
                        item.cancel()
                    else:
                        item.transport.abort()


async def connect_when_free(server):
    for _ in range(int(WAIT * 20)):
        try:
            return await server.connect()
        except (websockets.InvalidHandshake, websockets.ConnectionClosed, OSError):
            await asyncio.sleep(0.05)
    raise AssertionError("the place of a closed connection was never freed")


async def test_connections_per_address(program):
    with Server(program, "--quiet", *FLOODS_ALLOWED, "--max-per-address", "3") as server:
        first = await connect_many(server, 3)
        try:
            extra = await server.connect()
            await greet(extra)
        except (websockets.InvalidHandshake, websockets.ConnectionClosed, OSError):
            pass
        else:
            raise AssertionError("a fourth connection from one address was served")
        await first[0].close()
        # A freed place can be taken again, once the server has let go of the
        # closed connection; the client may see the close a moment before that.
        again = await connect_when_free(server)
        await greet(again)
        await expect_nothing_pending(first[1])


TESTS = [value for name, value in sorted(globals().items()) if name.startswith("test_")]


def main():
    # Thousands of connections on both ends; the server inherits the limit.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return run(TESTS, sys.argv, 300)


if __name__ == "__main__":
    sys.exit(main())
