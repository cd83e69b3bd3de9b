"""chat_server end to end, driven by a foreign client (Python websockets).

usage: server_e2e.py PATH_TO_CHAT_SERVER [TEST_NAME ...]

Each test starts its own server on a free port. Every wait is bounded; a
missing answer fails the test, it never hangs it.
"""

import asyncio
import json
import os
import re
import signal
import socket
import subprocess
import sys
import traceback

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from chatserver import ChatServer  # noqa: E402
from testtime import scaled  # noqa: E402

WAIT = scaled(15)  # seconds for anything that should happen
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


class Server(ChatServer):
    async def connect(self, **kwargs):
        return await asyncio.wait_for(websockets.connect(self.url, **kwargs), WAIT)

    async def exit_code(self):
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(None, self.wait, WAIT)


def request(kind, **keys):
    return json.dumps(dict(stype=kind, **keys), indent=3)


async def receive(ws):
    return json.loads(await asyncio.wait_for(ws.recv(), WAIT))


async def greet(ws):
    await ws.send(request("hi~", message="Say hi~ from client(1)"))
    reply = await receive(ws)
    assert reply["stype"] == "Hi~", reply
    return reply["fd"], reply["uuid"]


async def expect_nothing_pending(ws):
    """The next message is the answer to a fresh greeting, so nothing came before it."""
    await ws.send(request("hi~"))
    reply = await receive(ws)
    assert reply["stype"] == "Hi~", "unexpected message: %r" % reply


async def closed_with(ws):
    """Reads until the connection ends; returns the close code received."""
    async def drain():
        try:
            while True:
                await ws.recv()
        except websockets.ConnectionClosed:
            pass
    await asyncio.wait_for(drain(), WAIT)
    return ws.close_code


async def joined(server, nickname, others=(), **keys):
    """A connection that greeted and joined (with any extra keys); every earlier user sees it arrive."""
    ws = await server.connect()
    fd, uuid = await greet(ws)
    await ws.send(request("join", message=nickname, **keys))
    # Connections are served in parallel: the join has surely taken effect once
    # a later request on the same connection is answered, and only then may
    # the next user join.
    await ws.send(request("getusers"))
    listed = await receive(ws)
    assert listed["stype"] == "onlineClients", listed
    for other in others:
        note = await receive(other)
        assert note == {"stype": "newjoin", "arrayUser": [{"fd": fd, "nickname": nickname, "uuid": uuid}]}, note
    return ws, fd, uuid


def entry(fd, nickname, uuid):
    return {"fd": fd, "nickname": nickname, "uuid": uuid}


# --- tests -------------------------------------------------------------------

async def test_greeting(program):
    with Server(program) as server:
        a, b = await server.connect(), await server.connect()
        await a.send(request("hi~", message="hello"))
        reply = await receive(a)
        assert set(reply) == {"stype", "fd", "uuid", "message", "maxMessage"}, reply
        assert reply["maxMessage"] == 65536, reply
        assert reply["stype"] == "Hi~" and isinstance(reply["fd"], int) and reply["fd"] > 0, reply
        assert UUID.match(reply["uuid"]), reply
        assert isinstance(reply["message"], str) and reply["message"], reply
        fd_b, uuid_b = await greet(b)
        assert fd_b > 0 and fd_b != reply["fd"] and uuid_b != reply["uuid"]
        # Greeting again gives the same identity.
        assert await greet(a) == (reply["fd"], reply["uuid"])


async def test_join_and_getusers(program):
    with Server(program) as server:
        watcher = await server.connect()  # connected, never joins
        a, fd_a, uuid_a = await joined(server, "anna")
        b, fd_b, uuid_b = await joined(server, "ben", [a])
        c, fd_c, uuid_c = await joined(server, "", [a, b])  # empty nickname is a nickname
        await watcher.send(request("getusers"))
        assert await receive(watcher) == {"stype": "onlineClients", "arrayUser": [
            entry(fd_a, "anna", uuid_a), entry(fd_b, "ben", uuid_b), entry(fd_c, "", uuid_c)]}
        await b.send(request("getusers"))
        assert await receive(b) == {"stype": "onlineClients", "arrayUser": [
            entry(fd_a, "anna", uuid_a), entry(fd_c, "", uuid_c)]}
        # The joiner itself and the one who never joined hear nothing of joins.
        await expect_nothing_pending(c)
        await expect_nothing_pending(watcher)


async def test_toall(program):
    with Server(program) as server:
        a, fd_a, uuid_a = await joined(server, "anna")
        b, _, _ = await joined(server, "ben", [a])
        c, _, _ = await joined(server, "cleo", [a, b])
        await a.send(request("toall", message="hello 你好"))
        expected = {"stype": "message", "form": "anna", "fuuid": uuid_a, "ffd": fd_a, "message": "hello 你好",
                    "scope": "all"}
        assert await receive(b) == expected
        assert await receive(c) == expected
        await expect_nothing_pending(a)  # no echo to the sender


async def test_to(program):
    with Server(program) as server:
        a, fd_a, uuid_a = await joined(server, "anna")
        b, _, _ = await joined(server, "ben", [a])
        b2, _, _ = await joined(server, "ben", [a, b])
        c, _, _ = await joined(server, "cleo", [a, b, b2])
        await a.send(request("to", to="ben", message="hi ben"))
        expected = {"stype": "message", "form": "anna", "fuuid": uuid_a, "ffd": fd_a, "message": "hi ben"}
        assert await receive(b) == expected
        assert await receive(b2) == expected
        await a.send(request("to", to="Ben", message="wrong case"))
        await a.send(request("to", to="nobody", message="lost"))
        for ws in (a, b, b2, c):
            await expect_nothing_pending(ws)


async def test_to_uuid(program):
    with Server(program) as server:
        a, fd_a, uuid_a = await joined(server, "anna")
        b, _, uuid_b = await joined(server, "ben", [a])
        c, _, _ = await joined(server, "ben", [a, b])
        await a.send(request("toUUID", toUUID=uuid_b, message="only you"))
        assert await receive(b) == {"stype": "message", "form": "anna", "fuuid": uuid_a, "ffd": fd_a,
                                    "message": "only you"}
        await a.send(request("toUUID", toUUID="00000000-0000-0000-0000-000000000000", message="lost"))
        for ws in (a, b, c):
            await expect_nothing_pending(ws)


async def test_group_rooms(program):
    with Server(program, "--max-room-members", "2") as server:
        a, fd_a, uuid_a = await joined(server, "anna")
        b, fd_b, uuid_b = await joined(server, "ben", [a])
        c, _, _ = await joined(server, "cleo", [a, b])
        anna, ben = entry(fd_a, "anna", uuid_a), entry(fd_b, "ben", uuid_b)
        await a.send(request("enter", room="大厅"))
        assert await receive(a) == {"stype": "roomMembers", "room": "大厅", "arrayUser": [anna]}
        await b.send(request("enter", room="大厅"))
        assert await receive(b) == {"stype": "roomMembers", "room": "大厅", "arrayUser": [anna, ben]}
        assert await receive(a) == {"stype": "roomjoin", "room": "大厅", "arrayUser": [ben]}
        # Full at two members: refused without a word to anyone.
        await c.send(request("enter", room="大厅"))
        await b.send(request("toroom", room="大厅", message="只给房间", id=1))
        assert await receive(b) == {"stype": "ack", "id": 1, "count": 1}
        assert await receive(a) == {"stype": "roommsg", "room": "大厅", "form": "ben", "fuuid": uuid_b, "ffd": fd_b,
                                    "message": "只给房间"}
        await c.send(request("toroom", room="大厅", message="intruder", id="x"))
        assert await receive(c) == {"stype": "ack", "id": "x", "count": 0}
        await c.send(request("rooms"))
        assert await receive(c) == {"stype": "roomList", "arrayRoom": [{"room": "大厅", "members": 2}]}
        # A member whose connection breaks leaves the room as it goes offline.
        b.transport.abort()
        assert await receive(a) == {"stype": "dropline", "arrayUser": [ben]}
        assert await receive(a) == {"stype": "roomleave", "room": "大厅", "arrayUser": [ben]}
        assert (await receive(c))["stype"] == "dropline"
        await c.send(request("enter", room="大厅"))
        assert (await receive(c))["stype"] == "roomMembers"
        assert (await receive(a))["stype"] == "roomjoin"
        await a.send(request("leave", room="大厅"))
        assert await receive(c) == {"stype": "roomleave", "room": "大厅", "arrayUser": [anna]}
        for ws in (a, c):
            await expect_nothing_pending(ws)


async def test_room_counts_to_watchers(program):
    with Server(program) as server:
        a, fd_a, uuid_a = await joined(server, "anna")
        b, _, _ = await joined(server, "ben", [a])
        # A watcher that has not joined, and a peer that asks for the list once.
        watcher = await server.connect()
        await greet(watcher)
        await watcher.send(request("rooms", watch=True))
        assert await receive(watcher) == {"stype": "roomList", "arrayRoom": []}
        await b.send(request("rooms"))
        assert await receive(b) == {"stype": "roomList", "arrayRoom": []}
        await a.send(request("enter", room="大厅"))
        assert await receive(watcher) == {"stype": "roomCounts", "arrayRoom": [{"room": "大厅", "members": 1}]}
        assert (await receive(a))["stype"] == "roomMembers"
        await b.send(request("enter", room="大厅"))
        assert await receive(watcher) == {"stype": "roomCounts", "arrayRoom": [{"room": "大厅", "members": 2}]}
        assert (await receive(b))["stype"] == "roomMembers"
        assert (await receive(a))["stype"] == "roomjoin"
        # Going offline leaves the room; the count follows.
        a.transport.abort()
        assert await receive(watcher) == {"stype": "roomCounts", "arrayRoom": [{"room": "大厅", "members": 1}]}
        assert [(await receive(b))["stype"] for _ in range(2)] == ["dropline", "roomleave"]
        await b.send(request("leave", room="大厅"))
        assert await receive(watcher) == {"stype": "roomCounts", "arrayRoom": [{"room": "大厅", "members": 0}]}
        await watcher.send(request("rooms", watch=False))
        await b.send(request("enter", room="later"))
        assert (await receive(b))["stype"] == "roomMembers"
        for ws in (watcher, b):
            await expect_nothing_pending(ws)


async def test_chat_before_join_is_ignored(program):
    with Server(program) as server:
        a, _, _ = await joined(server, "anna")
        stranger = await server.connect()
        await greet(stranger)
        await stranger.send(request("toall", message="anonymous"))
        await stranger.send(request("to", to="anna", message="anonymous"))
        await expect_nothing_pending(a)
        await expect_nothing_pending(stranger)


async def test_rename(program):
    with Server(program) as server:
        a, _, _ = await joined(server, "anna")
        b, fd_b, uuid_b = await joined(server, "ben", [a])
        await b.send(request("join", message="benjamin"))
        assert await receive(a) == {"stype": "dropline", "arrayUser": [entry(fd_b, "ben", uuid_b)]}
        assert await receive(a) == {"stype": "newjoin", "arrayUser": [entry(fd_b, "benjamin", uuid_b)]}
        await a.send(request("to", to="benjamin", message="found you"))
        assert (await receive(b))["message"] == "found you"
        await a.send(request("getusers"))
        assert await receive(a) == {"stype": "onlineClients", "arrayUser": [entry(fd_b, "benjamin", uuid_b)]}


async def test_drop_on_disconnect(program):
    with Server(program) as server:
        a, _, _ = await joined(server, "anna")
        b, fd_b, uuid_b = await joined(server, "ben", [a])
        stranger = await server.connect()  # leaving without a join is silent
        await stranger.close()
        await b.close()
        assert await receive(a) == {"stype": "dropline", "arrayUser": [entry(fd_b, "ben", uuid_b)]}
        # An abrupt end of the TCP connection counts as well.
        c, fd_c, uuid_c = await joined(server, "cleo", [a])
        c.transport.abort()
        assert await receive(a) == {"stype": "dropline", "arrayUser": [entry(fd_c, "cleo", uuid_c)]}
        await a.send(request("getusers"))
        assert await receive(a) == {"stype": "onlineClients", "arrayUser": []}


async def test_oversize_message(program):
    limit = 4096
    with Server(program, "--max-message", str(limit)) as server:
        ws = await server.connect()
        await ws.send(request("hi~"))
        assert (await receive(ws))["maxMessage"] == limit  # said before it costs a connection
        a, fd_a, _ = await joined(server, "anna")
        b, _, _ = await joined(server, "ben", [a])
        # Exactly the limit passes.
        text = request("toall", message="")
        text = request("toall", message="x" * (limit - len(text)))
        assert len(text.encode()) == limit
        await a.send(text)
        assert len((await receive(b))["message"]) == limit - len(request("toall", message=""))
        # One byte more ends the sender's connection with "message too big".
        await a.send(text + " ")
        assert await closed_with(a) == 1009
        assert (await receive(b))["stype"] == "dropline"
        await expect_nothing_pending(b)


async def test_retry_is_delivered_once(program):
    with Server(program) as server:
        instance = "7d0c1b9e4f2a48c6a1e3b5d7f9081726"
        a, _, _ = await joined(server, "anna", instance=instance)
        b, fd_b, uuid_b = await joined(server, "ben", [a])
        text = request("toUUID", toUUID=uuid_b, message="once", id="m1")
        await a.send(text)
        assert (await receive(b))["message"] == "once"
        assert await receive(a) == {"stype": "ack", "id": "m1", "count": 1}
        await a.send(text)
        assert await receive(a) == {"stype": "ack", "id": "m1", "count": 1}
        await expect_nothing_pending(b)
        # Her connection breaks; her client comes back with the same instance and retries.
        a.transport.abort()
        assert (await receive(b))["stype"] == "dropline"
        a2, _, _ = await joined(server, "anna", [b], instance=instance)
        await a2.send(text)
        assert await receive(a2) == {"stype": "ack", "id": "m1", "count": 1}
        await expect_nothing_pending(b)
        # A new id is a new text.
        await a2.send(request("toUUID", toUUID=uuid_b, message="twice", id="m2"))
        assert (await receive(b))["message"] == "twice"
        assert await receive(a2) == {"stype": "ack", "id": "m2", "count": 1}


async def test_garbage_input(program):
    with Server(program, "--max-message", "65536", "--log-level", "debug") as server:
        a, _, _ = await joined(server, "anna")
        b, _, _ = await joined(server, "ben", [a])
        garbage = [
            "toall;hello",
            "",
            "[1, 2, 3]",
            "42",
            '"hi~"',
            "{",
            '{"stype": "hi~"} trailing',
            '{"message": "no kind"}',
            '{"stype": 5}',
            '{"stype": ["toall"]}',
            '{"stype": "Hi~"}',
            '{"stype": "nonsense"}',
            '{"stype": "join", "message": 5}',
            '{"stype": "toall", "message": {"nested": true}}',
            '{"stype": "to", "to": ["ben"], "message": "x"}',
            '{"stype": "toUUID", "toUUID": null, "message": 7}',
            "[" * 30000 + "]" * 30000,
            '{"stype": "x\u001b[2J\u009b31m\u0007"}',
            b"\x00\x01binary\xff",
        ]
        for frame in garbage:
            await a.send(frame)
            await expect_nothing_pending(b)
            await expect_nothing_pending(a)
        assert server.process.poll() is None
        log = server.stderr()
        assert log.count(b"ignored") >= len(garbage), log
        assert b"\x1b" not in log and b"\x07" not in log and b"\xc2\x9b" not in log, log


async def test_quiet(program):
    with Server(program, "--quiet") as server:
        a = await server.connect()
        await a.send("not json")
        await expect_nothing_pending(a)
        await a.close()
        server.process.send_signal(signal.SIGTERM)
        assert await server.exit_code() == 0
        assert server.stderr() == b"", server.stderr()


async def test_slow_receiver_is_cut_off(program):
    # The sender is held back while the slow one takes nothing; once nothing
    # could be written to it for the (shortened) stall time it is cut off.
    # Many messages go out before the slow one is cut: no rate limit here.
    with Server(program, "--stall-ms", "1000", "--rate-limit", "1000000,1000000") as server:
        sender, fd_s, _ = await joined(server, "sender")
        fast, _, _ = await joined(server, "fast", [sender])
        # The slow reader takes no more than one message and has a tiny receive
        # window, so whatever the server sends it piles up on the server.
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(("127.0.0.1", server.port))
        slow = await asyncio.wait_for(websockets.connect(server.url, sock=sock, max_queue=1), WAIT)
        fd_slow, _ = await greet(slow)
        await slow.send(request("join", message="slow"))
        for ws in (sender, fast):
            assert (await receive(ws))["stype"] == "newjoin"

        body = "y" * 60000
        window = 8  # the fast reader is never more than this behind
        sent = 0
        got = 0
        cut = False
        while not cut:
            # How many go out before the stall time runs out depends on the
            # machine's speed; the bound only stops a run that would never end.
            assert sent < 30000, "slow receiver never cut off after %d messages" % sent
            while sent - got < window and not cut:
                await sender.send(request("toall", message="%d %s" % (sent, body)))
                sent += 1
            note = await receive(fast)
            if note["stype"] == "dropline":
                assert note["arrayUser"][0]["fd"] == fd_slow, note
                cut = True
            else:
                assert note["stype"] == "message" and note["ffd"] == fd_s, note
                assert note["message"] == "%d %s" % (got, body), "out of order at %d" % got
                got += 1
        print("  cut after", sent, "messages")
        # The fast reader still gets everything, in order.
        while got < sent:
            note = await receive(fast)
            assert note["message"] == "%d %s" % (got, body), "out of order at %d" % got
            got += 1
        await sender.send(request("toall", message="after"))
        assert (await receive(fast))["message"] == "after"
        # The slow one's connection is gone.
        await closed_with(slow)
        assert server.process.poll() is None


async def test_signals_close_with_going_away(program):
    for signum in (signal.SIGTERM, signal.SIGINT):
        with Server(program) as server:
            a, _, _ = await joined(server, "anna")
            b = await server.connect()
            server.process.send_signal(signum)
            assert await closed_with(a) == 1001
            assert await closed_with(b) == 1001
            assert await server.exit_code() == 0


async def test_port_in_use(program):
    with Server(program) as first:
        second = subprocess.run([program, "--port", str(first.port)], capture_output=True, timeout=WAIT)
        assert second.returncode != 0
        assert b"listening on" not in second.stdout
        assert second.stderr, "no reason given"


TESTS = [value for name, value in sorted(globals().items()) if name.startswith("test_")]


def run(tests, argv, limit=scaled(120)):
    """Runs the tests named in argv[2:] (all when none) against the program argv[1]."""
    program = argv[1]
    wanted = set(argv[2:])
    failures = 0
    for test in tests:
        name = test.__name__[len("test_"):]
        if wanted and name not in wanted:
            continue
        try:
            asyncio.run(asyncio.wait_for(test(program), limit))
            print("PASS", name, flush=True)
        except Exception:
            failures += 1
            print("FAIL", name, flush=True)
            traceback.print_exc()
    print("%d failed" % failures)
    return 1 if failures else 0


def main():
    return run(TESTS, sys.argv)


if __name__ == "__main__":
    sys.exit(main())
