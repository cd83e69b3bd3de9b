"""chat_server nodes joined through NATS, end to end.

usage: cluster_e2e.py PATH_TO_CHAT_SERVER [TEST_NAME ...]

Each test starts its own nats-server (JetStream on a temporary file store) on
a free loopback port, and its own nodes. Heartbeats and node expiry are set
short so a dead node is noticed quickly; every wait is bounded by WAIT only to
keep a broken run from hanging. Exits 77 (skipped) when nats-server is absent.
"""

import asyncio
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

from server_e2e import WAIT, Server, greet, receive, request, run
from tcprelay import TcpRelay

# Debian puts it in /usr/sbin, which is not on every user's PATH.
NATS_SERVER = shutil.which("nats-server") or shutil.which("nats-server", path="/usr/sbin:/usr/local/sbin")
HEARTBEAT_MS = 100
EXPIRY_MS = 600


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nats:
    """nats-server with JetStream on `store`; restartable on the same port and store."""

    def __init__(self, store, port=0):
        self.store = store
        self.port = port or free_port()
        self.url = "nats://127.0.0.1:%d" % self.port
        self.start()

    def start(self):
        self.process = subprocess.Popen([NATS_SERVER, "-a", "127.0.0.1", "-p", str(self.port),
                                         "-js", "-sd", self.store],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        ready = threading.Event()

        def read():
            for line in self.process.stderr:
                if b"Server is ready" in line:
                    ready.set()
        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(WAIT):
            self.stop()
            raise AssertionError("nats-server did not start")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(WAIT)


class Room:
    """One NATS server and its nodes; everything stops on leaving the block."""

    def __init__(self, program):
        self.program = program
        self.store = tempfile.mkdtemp(prefix="mivo_nats_")
        self.nats = Nats(self.store)
        self.nodes = []
        self.relays = []

    def node(self, name, nats_url=None, *options):
        node = Server(self.program, "--quiet", "--cluster", nats_url or self.nats.url, "--node-name", name,
                      "--heartbeat-ms", str(HEARTBEAT_MS), "--node-expiry-ms", str(EXPIRY_MS), *options)
        self.nodes.append(node)
        return node

    def relay(self):
        """A relay to this room's nats-server that can be cut; its address is `url`."""
        relay = TcpRelay(self.nats.port)
        relay.url = "nats://127.0.0.1:%d" % relay.port
        self.relays.append(relay)
        return relay

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for node in self.nodes:
            if exc[0] is not None and node.process.poll() is None:
                sys.stderr.write(node.stderr().decode(errors="replace"))
            node.kill()
        for relay in self.relays:
            relay.close()
        self.nats.stop()
        shutil.rmtree(self.store, ignore_errors=True)


class User:
    def __init__(self, ws, fd, uuid, nickname):
        self.ws, self.fd, self.uuid, self.nickname = ws, fd, uuid, nickname


async def join(node, nickname, others, listed=None):
    """A user on `node`; returns once every user in `others` (on any node) saw it
    arrive and it lists all of `listed` (default: `others`), so no notice about
    them is still on its way."""
    ws = await node.connect()
    fd, uuid = await greet(ws)
    await ws.send(request("join", message=nickname))
    for other in others:
        note = await receive(other.ws)
        assert note == {"stype": "newjoin", "arrayUser": [{"fd": fd, "nickname": nickname, "uuid": uuid}]}, \
            (other.nickname, note)
    user = User(ws, fd, uuid, nickname)
    wanted = {other.uuid for other in (others if listed is None else listed)}
    # Another node's users reach this node a little later; their notices come
    # before the list that names them.
    while {entry[1] for entry in await users_seen_by(user, skip="newjoin")} != wanted:
        await asyncio.sleep(0.05)
    return user


async def shared(user, node):
    """Waits until a connection on another `node` lists `user`: its place in the
    room's order is taken. Only the first user needs this; a later one is seen
    on the other nodes before `join` returns."""
    ws = await node.connect()
    probe = User(ws, *await greet(ws), "probe")
    while user.uuid not in {entry[1] for entry in await users_seen_by(probe, skip="newjoin")}:
        await asyncio.sleep(0.05)
    await ws.close()


async def users_seen_by(user, skip=None):
    await user.ws.send(request("getusers"))
    reply = await receive(user.ws)
    while reply["stype"] == skip:
        reply = await receive(user.ws)
    assert reply["stype"] == "onlineClients", reply
    return [(entry["nickname"], entry["uuid"]) for entry in reply["arrayUser"]]


async def texts_until(user, marker):
    """The chat texts `user` receives up to and without the toall `marker`."""
    texts = []
    while True:
        message = await receive(user.ws)
        assert message["stype"] == "message", (user.nickname, message)
        if message["message"] == marker:
            return texts
        texts.append((message["form"], message["message"]))


async def notices(user, joined=(), left=()):
    """Reads `user`'s presence notices until each of `joined` came once as
    "newjoin" and each of `left` once as "dropline"; anything else fails."""
    expected = {(kind, u.uuid): {"fd": u.fd, "nickname": u.nickname, "uuid": u.uuid}
                for kind, group in (("newjoin", joined), ("dropline", left)) for u in group}
    while expected:
        note = await receive(user.ws)
        assert note["stype"] in ("newjoin", "dropline"), (user.nickname, note)
        for entry in note["arrayUser"]:
            assert expected.pop((note["stype"], entry["uuid"]), None) == entry, (user.nickname, note)


async def logged(node, text):
    """Waits (bounded) until `node` has logged `text`."""
    for _ in range(int(WAIT / 0.05)):
        if text in node.stderr():
            return
        await asyncio.sleep(0.05)
    raise AssertionError("not logged: %r" % text)


async def populated(room, node_count, per_node):
    """Users joined round-robin over the nodes, each after the previous was seen everywhere."""
    nodes = [room.node("n%d" % i) for i in range(node_count)]
    users = []
    for i in range(node_count * per_node):
        nickname = "twin" if i in (1, node_count * per_node - 1) else "u%d" % i
        users.append(await join(nodes[i % node_count], nickname, users))
        if i == 0:
            await shared(users[0], nodes[1])
    return users


async def check_routing(program, node_count):
    with Room(program) as room:
        users = await populated(room, node_count, 2)
        assert len({u.uuid for u in users}) == len(users), "identifiers repeat across nodes"
        await check_lists(users)
        await check_sends(users[0], users[-2], users)


async def check_lists(users):
    """getusers on every node lists all the others, once each, in `users`' order."""
    for user in users:
        seen = await users_seen_by(user)
        expected = [(u.nickname, u.uuid) for u in users if u is not user]
        assert seen == expected, (user.nickname, seen, expected)


async def check_sends(sender, target, users):
    """toall, to "twin" and toUUID `target` from `sender` reach each of `users` once,
    and nothing else reaches them before."""
    others = [u for u in users if u is not sender]
    twins = {u.uuid for u in others if u.nickname == "twin"}
    sends = [
        (request("toall", message="to all", id=7), {u.uuid for u in others}),
        (request("to", to="twin", message="to twins"), twins),
        (request("toUUID", toUUID=target.uuid, message="to one"), {target.uuid}),
    ]
    for text, _ in sends:
        await sender.ws.send(text)
    await sender.ws.send(request("toall", message="end"))
    ack = await receive(sender.ws)
    assert ack == {"stype": "ack", "id": 7, "count": len(others)}, ack
    for user in others:
        got = await texts_until(user, "end")
        expected = [(sender.nickname, json.loads(text)["message"])
                    for text, audience in sends if user.uuid in audience]
        assert got == expected, (user.nickname, got, expected)


async def test_two_nodes_order_and_routing(program):
    await check_routing(program, 2)


async def test_three_nodes_order_and_routing(program):
    await check_routing(program, 3)


async def test_killed_node_users_dropped_elsewhere(program):
    with Room(program) as room:
        first, second = room.node("a"), room.node("b")
        stays = await join(first, "stays", [])
        doomed = await join(second, "doomed", [stays])
        watcher = await join(second, "watcher", [stays, doomed])
        room.nodes[1].process.send_signal(signal.SIGKILL)
        note = await receive(stays.ws)
        assert note["stype"] == "dropline", note
        dropped = {e["uuid"] for e in note["arrayUser"]}
        while dropped != {doomed.uuid, watcher.uuid}:
            note = await receive(stays.ws)
            assert note["stype"] == "dropline", note
            dropped |= {e["uuid"] for e in note["arrayUser"]}
        assert await users_seen_by(stays) == []


async def test_nats_restart_keeps_presence(program):
    with Room(program) as room:
        first, second = room.node("a"), room.node("b")
        a1 = await join(first, "a1", [])
        b1 = await join(second, "b1", [a1])
        room.nats.stop()
        # A text sent before the node noticed may still be on its way to NATS.
        await logged(first, b"lost NATS")
        # Local users are still served while NATS is away.
        a2 = await join(first, "a2", [a1], listed=[a1, b1])
        await a2.ws.send(request("toall", message="local"))
        assert await texts_until(a1, "local") == []
        room.nats.start()
        # The user who came while NATS was away reaches the other node once.
        note = await receive(b1.ws)
        assert note == {"stype": "newjoin", "arrayUser": [{"fd": a2.fd, "nickname": "a2", "uuid": a2.uuid}]}, note
        assert await users_seen_by(b1) == [("a1", a1.uuid), ("a2", a2.uuid)]
        await b1.ws.send(request("toall", message="back"))
        assert await texts_until(a1, "back") == []
        assert await texts_until(a2, "back") == []


async def check_node_loses_nats(program, lose):
    with Room(program) as room:
        a, b = room.node("a"), room.node("b")
        relay = room.relay()
        c = room.node("c", relay.url)
        a1 = await join(a, "a1", [])
        await shared(a1, b)
        b1 = await join(b, "twin", [a1])
        c1 = await join(c, "c1", [a1, b1])
        c2 = await join(c, "twin", [a1, b1, c1])
        b2 = await join(b, "b2", [a1, b1, c1, c2])

        lose(relay)
        # c no longer heartbeats: the others drop its users once each.
        for user in (a1, b1, b2):
            await notices(user, left=[c1, c2])
        await logged(c, b"lost NATS")
        # c serves its own users; it still lists the others' users as it last knew them.
        c3 = await join(c, "c3", [c1, c2], listed=[a1, b1, b2, c1, c2])
        await c1.ws.send(request("toall", message="local"))
        for user in (c2, c3):
            assert await texts_until(user, "local") == []
        # a and b go on among themselves; c hears none of it.
        await b2.ws.close()
        for user in (a1, b1):
            await notices(user, left=[b2])
        b3 = await join(b, "b3", [a1, b1])
        await a1.ws.send(request("toall", message="among"))
        for user in (b1, b3):
            assert await texts_until(user, "among") == []

        relay.restore()
        # Each side learns once what changed on the other.
        for user in (a1, b1, b3):
            await notices(user, joined=[c1, c2, c3])
        for user in (c1, c2, c3):
            await notices(user, joined=[b3], left=[b2])
        everyone = [a1, b1, c1, c2, b3, c3]
        await check_lists(everyone)
        await check_sends(a1, c3, everyone)
        await check_sends(c3, b3, everyone)
        assert b"NATS is back" in c.stderr()


async def test_node_cut_from_nats_rejoins(program):
    await check_node_loses_nats(program, TcpRelay.cut)


async def test_node_silenced_from_nats_rejoins(program):
    # Nothing closes: the node must notice the silence by itself.
    await check_node_loses_nats(program, TcpRelay.freeze)


async def test_verified_mark_travels_with_presence(program):
    """Each node checks against its own copy of the accounts file; the mark
    reaches users on the other node in lists, notices and messages."""
    passwd = os.path.join(os.path.dirname(program), "chat_passwd")
    with Room(program) as room, tempfile.TemporaryDirectory() as directory:
        accounts = os.path.join(directory, "accounts")
        made = subprocess.run([passwd, "-c", accounts, "alice"], input=b"wonderland\n", capture_output=True)
        assert made.returncode == 0, made.stderr
        n1 = room.node("n1", None, "--password-file", accounts)
        n2 = room.node("n2", None, "--password-file", accounts)
        bob = await join(n2, "bob", [])
        ws = await n1.connect()
        fd, uuid = await greet(ws)
        await ws.send(request("join", message="alice", password="wonderland"))
        note = await receive(bob.ws)
        assert note == {"stype": "newjoin", "arrayUser": [
            {"fd": fd, "nickname": "alice", "uuid": uuid, "verified": True}]}, note
        await ws.send(request("toall", message="signed"))
        message = await receive(bob.ws)
        assert message["verified"] is True and message["message"] == "signed", message
        await bob.ws.send(request("getusers"))
        listed = await receive(bob.ws)
        assert listed["arrayUser"] == [{"fd": fd, "nickname": "alice", "uuid": uuid, "verified": True}], listed
        # The wrong password on the other node is refused there too.
        other = await n2.connect()
        await other.send(request("join", message="alice", password="guess"))
        assert (await receive(other))["reason"] == "password"


TESTS = [value for name, value in sorted(globals().items()) if name.startswith("test_")]

if __name__ == "__main__":
    if NATS_SERVER is None:
        print("SKIP: nats-server is not installed (scripts/deps.sh installs it)")
        sys.exit(77)
    sys.exit(run(TESTS, sys.argv))
