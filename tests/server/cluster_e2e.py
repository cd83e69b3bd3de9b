"""chat_server nodes joined through NATS, end to end.

usage: cluster_e2e.py PATH_TO_CHAT_SERVER [TEST_NAME ...]

Each test starts its own nats-server (JetStream on a temporary file store; three
clustered ones for the faults of a NATS cluster) on free loopback ports, and its
own nodes. Heartbeats, node expiry and reconciliation are set short so faults
are noticed and healed quickly; every wait is bounded by WAIT only to keep a
broken run from hanging, and heal times are printed, not asserted. Exits 77
(skipped) when nats-server is absent.
"""

import asyncio
import http.client
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from server_e2e import WAIT, Server, greet, receive, request, run
from tcprelay import TcpRelay

# Debian puts it in /usr/sbin, which is not on every user's PATH.
NATS_SERVER = shutil.which("nats-server") or shutil.which("nats-server", path="/usr/sbin:/usr/local/sbin")
HEARTBEAT_MS = 100
EXPIRY_MS = 600
RECONCILE_MS = 300
STREAM = "KV_mivo_room"
MAKE_TEST_PKI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "make_test_pki.sh")


def ephemeral_floor():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    """A port nobody listens on, taken from below the ephemeral range: a port
    from that range can be handed to some outgoing connection (the load tests
    beside us open thousands) before nats-server gets to bind it."""
    top = ephemeral_floor()
    for _ in range(200):
        port = random.randrange(max(1024, top - 20000), top)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nats:
    """nats-server with JetStream on `store`; restartable on the same ports and store.
    `config` makes the text of a configuration file (for JetStream limits) from the store's path."""

    def __init__(self, store, port=0, args=(), config=None, start=True):
        self.store = store
        self.port = port or free_port()
        self.monitor = free_port()
        self.url = "nats://127.0.0.1:%d" % self.port
        self.args = list(args)
        self.config = config
        self.process = None
        if start:
            self.start()

    def start(self, config=None):
        if config is not None:
            self.config = config
        command = [NATS_SERVER, "-a", "127.0.0.1", "-p", str(self.port), "-js", "-sd", self.store,
                   "-m", str(self.monitor), *self.args]
        if self.config is not None:
            os.makedirs(self.store, exist_ok=True)
            path = os.path.join(self.store, "..", os.path.basename(self.store) + ".conf")
            with open(path, "w") as f:
                f.write(self.config(self.store))
            command += ["-c", path]
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        ready = threading.Event()
        said = []

        def read():
            for line in self.process.stderr:
                said.append(line)
                del said[:-20]
                if b"Server is ready" in line:
                    ready.set()
        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(WAIT):
            self.stop()
            raise AssertionError("nats-server did not start: %s" % b"".join(said).decode(errors="replace"))

    def stop(self, sig=signal.SIGTERM):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(WAIT)

    def bucket(self):
        """The presence bucket's stream as this server reports it (None: not there)."""
        return self.stream(STREAM)

    def stream(self, name):
        """A stream as this server reports it (None: not there)."""
        with urllib.request.urlopen("http://127.0.0.1:%d/jsz?streams=true" % self.monitor, timeout=WAIT) as reply:
            state = json.load(reply)
        for account in state.get("account_details") or []:
            for stream in account.get("stream_detail") or []:
                if stream["name"] == name:
                    return stream
        return None


class Room:
    """NATS (one server, or `servers` clustered ones) and the nodes joined through
    it; everything stops on leaving the block."""

    def __init__(self, program, servers=1, config=None):
        self.program = program
        self.root = tempfile.mkdtemp(prefix="mivo_nats_")
        self.nodes = []
        self.relays = []
        if servers == 1:
            self.servers = [Nats(os.path.join(self.root, "s0"), config=config)]
        else:
            routes = [free_port() for _ in range(servers)]
            every_route = ",".join("nats://127.0.0.1:%d" % port for port in routes)
            self.servers = [Nats(os.path.join(self.root, "s%d" % i), start=False,
                                 args=["--server_name", "s%d" % i, "--cluster_name", "mivo",
                                       "--cluster", "nats://127.0.0.1:%d" % routes[i], "--routes", every_route])
                            for i in range(servers)]
            for server in self.servers:
                server.start()
        self.nats = self.servers[0]
        self.url = ",".join(server.url for server in self.servers)

    def node(self, name, nats_url=None, *args, expiry_ms=EXPIRY_MS):
        cluster = ["--cluster", nats_url or self.url] if nats_url != "" else []
        node = Server(self.program, "--quiet", *cluster, "--node-name", name,
                      "--heartbeat-ms", str(HEARTBEAT_MS), "--node-expiry-ms", str(expiry_ms),
                      "--reconcile-ms", str(RECONCILE_MS), *args)
        self.nodes.append(node)
        return node

    def relay(self):
        """A relay to this room's nats-server that can be cut; its address is `url`."""
        relay = TcpRelay(self.nats.port)
        relay.url = "nats://127.0.0.1:%d" % relay.port
        self.relays.append(relay)
        return relay

    def bucket(self):
        """The bucket's stream as a running server reports it, with its leader."""
        for server in self.servers:
            if server.process.poll() is None:
                stream = server.bucket()
                if stream is not None and (len(self.servers) == 1 or stream.get("cluster", {}).get("leader")):
                    return stream
        return None

    async def nats_stream_count(self, name):
        """Messages in the stream `name`, as the monitoring port tells."""
        return self.nats.stream(name)["state"]["messages"]

    async def stream_empties(self, name):
        """Waits (bounded) until the stream `name` holds no message."""
        for _ in range(int(WAIT / 0.05)):
            if await self.nats_stream_count(name) == 0:
                return
            await asyncio.sleep(0.05)
        raise AssertionError("%s still holds %d messages" % (name, await self.nats_stream_count(name)))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for node in self.nodes:
            if exc[0] is not None and node.process.poll() is None:
                sys.stderr.write(node.stderr().decode(errors="replace"))
            node.kill()
        for relay in self.relays:
            relay.close()
        for server in self.servers:
            server.stop()
        shutil.rmtree(self.root, ignore_errors=True)


class User:
    def __init__(self, ws, fd, uuid, nickname):
        self.ws, self.fd, self.uuid, self.nickname = ws, fd, uuid, nickname
        # Messages read ahead while looking for an answer, in arrival order.
        self.stash = []

    async def next(self):
        return self.stash.pop(0) if self.stash else await receive(self.ws)


async def acks(user, count):
    """The next `count` acks `user` gets, as {id: count}; other messages stay for later readers."""
    found = {}
    seen = []
    while len(found) < count:
        message = await user.next()
        if message["stype"] == "ack":
            found[message["id"]] = message["count"]
        else:
            seen.append(message)
    user.stash[:0] = seen
    return found


async def one_notice(user, kind, users):
    """The next message of `user` is one `kind` notice naming exactly `users`."""
    note = await user.next()
    expected = sorted([{"fd": u.fd, "nickname": u.nickname, "uuid": u.uuid} for u in users], key=lambda e: e["uuid"])
    assert note["stype"] == kind and sorted(note["arrayUser"], key=lambda e: e["uuid"]) == expected, \
        (user.nickname, kind, note)


async def raw_join(node, nickname):
    """A user on `node` that nobody is waited for to see."""
    ws = await node.connect()
    fd, uuid = await greet(ws)
    await ws.send(request("join", message=nickname))
    return User(ws, fd, uuid, nickname)


async def listings(node):
    """What a fresh connection on `node` is told of the room, as (nickname, uuid)."""
    ws = await node.connect()
    try:
        await greet(ws)
        await ws.send(request("getusers"))
        reply = await receive(ws)
        assert reply["stype"] == "onlineClients", reply
        return [(entry["nickname"], entry["uuid"]) for entry in reply["arrayUser"]]
    finally:
        await ws.close()


async def listed_everywhere(nodes, users, cap):
    """Polls until every node lists exactly `users`, each once; returns the seconds it took."""
    wanted = sorted((u.nickname, u.uuid) for u in users)
    began = time.monotonic()
    while True:
        seen = [sorted(await listings(node)) for node in nodes]
        if all(listing == wanted for listing in seen):
            return time.monotonic() - began
        if time.monotonic() - began > cap:
            raise AssertionError("not healed within %d s: %r" % (cap, [
                ([e for e in listing if e not in wanted], [e for e in wanted if e not in listing]) for listing in seen]))
        await asyncio.sleep(0.1)


async def join(node, nickname, others, listed=None):
    """A user on `node`; returns once every user in `others` (on any node) saw it
    arrive and it lists all of `listed` (default: `others`), so no notice about
    them is still on its way."""
    ws = await node.connect()
    fd, uuid = await greet(ws)
    await ws.send(request("join", message=nickname))
    for other in others:
        note = await other.next()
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


async def users_seen_by(user, skip=None, skip_notices=False):
    await user.ws.send(request("getusers"))
    reply = await user.next()
    while reply["stype"] == skip or (skip_notices and reply["stype"] in ("newjoin", "dropline")):
        reply = await user.next()
    assert reply["stype"] == "onlineClients", reply
    return [(entry["nickname"], entry["uuid"]) for entry in reply["arrayUser"]]


async def texts_until(user, marker):
    """The chat texts `user` receives up to and without the toall `marker`."""
    texts = []
    while True:
        message = await user.next()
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
        note = await user.next()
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
    ack = await sender.next()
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


async def test_nats_down_then_back(program):
    with Room(program) as room:
        first, second = room.node("a"), room.node("b")
        a1 = await join(first, "a1", [])
        await shared(a1, second)
        b1 = await join(second, "b1", [a1])
        room.nats.stop()
        await logged(first, b"lost NATS")
        # Nothing can reach the other node's users now: they count 0.
        await a1.ws.send(request("toall", message="lost", id=1))
        await a1.ws.send(request("toUUID", toUUID=b1.uuid, message="lost", id=2))
        assert await acks(a1, 2) == {1: 0, 2: 0}
        # After the expiry neither side lists users it cannot reach: one notice each.
        await one_notice(a1, "dropline", [b1])
        await one_notice(b1, "dropline", [a1])
        # Local users are still served while NATS is away.
        a2 = await join(first, "a2", [a1])
        await a2.ws.send(request("toall", message="local", id=3))
        assert await texts_until(a1, "local") == []
        assert await acks(a2, 1) == {3: 1}
        room.nats.start()
        # Presence survived on the file store: each side lists the other again
        # in one notice, the user who came meanwhile with it or just after.
        await one_notice(a1, "newjoin", [b1])
        await one_notice(a2, "newjoin", [b1])
        await notices(b1, joined=[a1, a2])
        await check_lists([a1, b1, a2])
        await b1.ws.send(request("toall", message="back", id=4))
        assert await texts_until(a1, "back") == []
        assert await texts_until(a2, "back") == []
        assert await acks(b1, 1) == {4: 2}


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
        # A text from c to another node's user reaches nobody, and says so.
        await c1.ws.send(request("toUUID", toUUID=a1.uuid, message="lost", id=1))
        assert await acks(c1, 1) == {1: 0}
        # After the expiry c lists only its own users: one notice.
        for user in (c1, c2):
            await one_notice(user, "dropline", [a1, b1, b2])
        c3 = await join(c, "c3", [c1, c2])
        await c1.ws.send(request("toall", message="local", id=2))
        for user in (c2, c3):
            assert await texts_until(user, "local") == []
        assert await acks(c1, 1) == {2: 2}
        # a and b go on among themselves; c hears none of it.
        await b2.ws.close()
        for user in (a1, b1):
            await notices(user, left=[b2])
        b3 = await join(b, "b3", [a1, b1])
        await a1.ws.send(request("toall", message="among"))
        for user in (b1, b3):
            assert await texts_until(user, "among") == []

        relay.restore()
        # Each side learns once what changed on the other; c's users in one notice.
        for user in (a1, b1, b3):
            await notices(user, joined=[c1, c2, c3])
        for user in (c1, c2, c3):
            await one_notice(user, "newjoin", [a1, b1, b3])
        everyone = [a1, b1, c1, c2, b3, c3]
        await check_lists(everyone)
        await check_sends(a1, c3, everyone)
        await check_sends(c3, b3, everyone)
        assert b"NATS is back" in c.stderr()


def readiness(port):
    """(status, body) of GET /readyz, and the mivo_nats_connected sample."""
    def get(path):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
        try:
            connection.request("GET", path)
            response = connection.getresponse()
            return response.status, response.read().decode()
        finally:
            connection.close()
    status, body = get("/readyz")
    nats = re.search(r"^mivo_nats_connected (\S+)$", get("/metrics")[1], re.M)
    return status, body.strip(), nats and float(nats.group(1))


async def test_readiness_follows_the_link(program):
    with Room(program) as room:
        relay = room.relay()
        port = free_port()
        a = room.node("a", relay.url, "--admin", "127.0.0.1:%d" % port)
        states = []

        async def becomes(state):
            for _ in range(int(WAIT / 0.05)):
                states.append(readiness(port))
                if states[-1] == state:
                    return
                await asyncio.sleep(0.05)
            raise AssertionError("readiness never became %r: %r" % (state, states[-5:]))
        await becomes((200, "ready", 1.0))
        relay.cut()
        await becomes((503, "not linked to NATS at " + relay.url, 0.0))
        relay.restore()
        await becomes((200, "ready", 1.0))
        assert a.process.poll() is None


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


async def kill_bucket_server(room, nodes, joins):
    """Kills the NATS server leading the bucket, joins users while it is away
    (on nodes it did not serve, and one that it did), then brings it back."""
    stream = room.bucket()
    holder = int(stream["cluster"]["leader"][1:])
    room.servers[holder].stop(signal.SIGKILL)
    await joins()
    # Longer than a node's expiry, so every timer of the nodes runs out once.
    await asyncio.sleep(3 * EXPIRY_MS / 1000)
    room.servers[holder].start()


async def fill_store_then_free(room, nodes, joins):
    """Joins users until the JetStream store is full, then gives it room.
    nats-server cannot change the limit while running: it restarts with a larger one."""
    await joins()
    while not any(b"cannot store presence" in node.stderr() for node in nodes):
        await joins()
    room.nats.stop()
    room.nats.start(config=store_limit(1 << 20))


def store_limit(size):
    return lambda store: "jetstream { max_file_store: %d }\n" % size


# name, NATS servers, bucket replicas, its configuration, the fault
FAULTS = [
    ("bucket_server_killed_3_replicas", 3, 3, None, kill_bucket_server),
    ("bucket_server_killed_1_replica", 3, 1, None, kill_bucket_server),
    ("store_full_then_freed", 1, 1, store_limit(2048), fill_store_then_free),
]


async def check_fault(program, name, servers, replicas, config, fault):
    with Room(program, servers, config) as room:
        # The first node makes the bucket as it is by default; the others set its replicas.
        nodes = [room.node("n%d" % i, ",".join(s.url for s in room.servers[i:] + room.servers[:i]),
                           *([] if i == 0 else ["--cluster-replicas", str(replicas)]), expiry_ms=1500)
                 for i in range(3)]
        users = []
        for i in range(6):
            users.append(await join(nodes[i % 3], "u%d" % i, users))
            if i == 0:
                await shared(users[0], nodes[1])
        stream = room.bucket()
        assert len(stream.get("cluster", {}).get("replicas") or []) + 1 == replicas, stream

        async def joins():
            for node in nodes:
                users.append(await raw_join(node, "during%d" % len(users)))
        began = time.monotonic()
        await fault(room, nodes, joins)
        heal = await listed_everywhere(nodes, users, cap=WAIT * 2)
        sys.stderr.write("heal time %s: %.2f s after the fault ended, %.2f s after it began (%d users)\n"
                         % (name, heal, time.monotonic() - began, len(users)))
        # Texts reach everyone once healed.
        for user in users:
            await users_seen_by(user, skip_notices=True)
        await check_sends(users[0], users[-1], users)


def fault_test(row):
    async def test(program):
        await check_fault(program, *row)
    test.__name__ = "test_fault_" + row[0]
    return test


for row in FAULTS:
    globals()["test_fault_" + row[0]] = fault_test(row)


async def test_duplicate_node_name_refused(program):
    with Room(program) as room:
        first = room.node("a")
        a1 = await join(first, "a1", [])
        twin = subprocess.run([program, "--port", "0", "--cluster", room.url, "--node-name", "a"],
                              capture_output=True, timeout=WAIT)
        assert twin.returncode == 1, twin
        assert b"a node named a is already live" in twin.stderr, twin.stderr
        assert b"listening on" not in twin.stdout
        # The first goes on as if nothing happened.
        second = room.node("b")
        b1 = await join(second, "b1", [a1])
        await check_lists([a1, b1])


async def test_duplicate_node_name_found_late(program):
    with Room(program) as room:
        relay = room.relay()
        relay.cut()
        # Started while it reaches no NATS: it serves, and finds out once it does.
        late = room.node("a", relay.url)
        first = room.node("a")
        await join(first, "a1", [])
        relay.restore()
        assert await late.exit_code() == 1
        assert b"a node named a is already live" in late.stderr()


async def test_duplicate_node_name_found_running(program):
    with Room(program) as room:
        relay = room.relay()
        first = room.node("a", relay.url)
        a1 = await join(first, "a1", [])
        # A holder that cannot answer is taken for gone, so a second "a" starts...
        relay.freeze()
        second = room.node("a")
        await logged(second, b"node a joined the room")
        # ... and once both are heard, the one that started later gives way.
        relay.restore()
        assert await second.exit_code() == 1
        assert b"a node named a that started earlier is live" in second.stderr()
        other = room.node("b")
        b1 = await join(other, "b1", [a1], listed=[a1])
        await check_lists([a1, b1])
        assert first.process.poll() is None


async def test_nats_down_at_start_then_up(program):
    with Room(program) as room:
        room.nats.stop()
        spare = free_port()
        urls = "nats://127.0.0.1:%d,%s" % (spare, room.nats.url)
        # Serves its own users at once and keeps trying, saying so each time.
        a = room.node("a", urls)
        a1 = await join(a, "a1", [])
        a2 = await join(a, "a2", [a1])
        await logged(a, b"(attempt 2)")
        assert b"cannot reach NATS at nats://127.0.0.1:%d,%s" % (spare, room.nats.url.encode()) in a.stderr()
        room.nats.start()
        await logged(a, b"node a joined the room")
        b = room.node("b", urls)
        b1 = await join(b, "b1", [a1, a2])
        await check_lists([a1, a2, b1])


async def test_credentials_never_printed(program):
    with Room(program) as room:
        room.nats.args += ["--user", "mivo", "--pass", "s3cret"]
        room.nats.stop()
        room.nats.start()
        secret_url = "nats://mivo:s3cret@127.0.0.1:%d" % room.nats.port
        # From the environment...
        os.environ["MIVO_NATS_URL"] = secret_url
        try:
            a = room.node("a", "")
        finally:
            del os.environ["MIVO_NATS_URL"]
        # ... or from a file.
        credentials = os.path.join(room.root, "room.credentials")
        with open(credentials, "w") as f:
            f.write("mivo:s3cret\n")
        b = room.node("b", room.nats.url, "--cluster-credentials", credentials)
        a1 = await join(a, "a1", [])
        await shared(a1, b)
        b1 = await join(b, "b1", [a1])
        await check_lists([a1, b1])
        with open(credentials, "w") as f:
            f.write("mivo:wrong\n")
        refused = subprocess.run([program, "--port", "0", "--cluster", secret_url.replace("s3cret", "other"),
                                  "--node-name", "c", "--cluster-credentials", credentials],
                                 capture_output=True, timeout=WAIT)
        assert refused.returncode == 1 and b"refused this node's credentials" in refused.stderr, refused
        assert b"nats://mivo:***@127.0.0.1:%d" % room.nats.port in a.stderr() + refused.stderr
        for log in (a.stderr(), b.stderr(), refused.stderr, refused.stdout):
            assert b"s3cret" not in log and b"other" not in log and b"wrong" not in log, log


async def test_departed_users_leave_no_markers(program):
    with Room(program) as room:
        a = room.node("a")
        stays = await join(a, "stays", [])
        for i in range(20):
            user = await join(a, "passing%d" % i, [stays])
            await user.ws.close()
            await notices(stays, left=[user])
        # Old delete markers are purged: the bucket holds the one user left.
        began = time.monotonic()
        while room.bucket()["state"]["messages"] != 1:
            assert time.monotonic() - began < WAIT, room.bucket()
            await asyncio.sleep(0.1)
        assert await users_seen_by(await join(a, "late", [stays])) == [("stays", stays.uuid)]


async def test_tls_to_nats(program):
    with Room(program) as room:
        pki = os.path.join(room.root, "pki")
        subprocess.run(["sh", MAKE_TEST_PKI, pki], check=True, timeout=WAIT)
        room.nats.args += ["--tls", "--tlscert", os.path.join(pki, "server.pem"),
                           "--tlskey", os.path.join(pki, "server.key")]
        room.nats.stop()
        room.nats.start()
        url = "tls://localhost:%d" % room.nats.port
        a = room.node("a", url, "--cluster-ca", os.path.join(pki, "ca.pem"))
        b = room.node("b", url, "--cluster-ca", os.path.join(pki, "ca.pem"))
        a1 = await join(a, "a1", [])
        await shared(a1, b)
        b1 = await join(b, "b1", [a1])
        await check_lists([a1, b1])
        # A server the node cannot verify is not joined; the node says why and keeps trying.
        stranger = room.node("c", url, "--cluster-ca", os.path.join(pki, "other_ca.pem"))
        await logged(stranger, b"(attempt 2)")
        assert b"SSL" in stranger.stderr() and b"joined the room" not in stranger.stderr()


def entry(user):
    return {"fd": user.fd, "nickname": user.nickname, "uuid": user.uuid}


async def room_notices(user, kind, room, users):
    """Reads `user`'s messages until `kind` notices of `room` named each of
    `users` once; user notices may come between, nothing else."""
    expected = {u.uuid: entry(u) for u in users}
    while expected:
        note = await user.next()
        if note["stype"] in ("newjoin", "dropline"):
            continue
        assert note["stype"] == kind and note["room"] == room, (user.nickname, kind, note)
        for listed in note["arrayUser"]:
            assert expected.pop(listed["uuid"], None) == listed, (user.nickname, note)


async def room_count(user, room):
    """The members `room` has as `user`'s node lists it (0: no such room)."""
    await user.ws.send(request("rooms"))
    seen = []
    while True:
        reply = await user.next()
        if reply["stype"] == "roomList":
            break
        seen.append(reply)
    user.stash[:0] = seen
    return {r["room"]: r["members"] for r in reply["arrayRoom"]}.get(room, 0)


async def room_texts_until(user, marker):
    """The room texts `user` receives up to and without `marker`, as (room, sender, text)."""
    texts = []
    while True:
        message = await user.next()
        assert message["stype"] == "roommsg", (user.nickname, message)
        if message["message"] == marker:
            return texts
        texts.append((message["room"], message["form"], message["message"]))


async def test_group_room_across_nodes(program):
    """Members on two nodes see each other, each text reaches each member once
    (and is counted once that node took it), and a killed node's members leave."""
    with Room(program) as room:
        a, b = room.node("a"), room.node("b")
        a1 = await join(a, "a1", [])
        await shared(a1, b)
        b1 = await join(b, "b1", [a1])
        b2 = await join(b, "b2", [a1, b1])
        name = "大厅 one"
        await a1.ws.send(request("enter", room=name))
        assert await a1.next() == {"stype": "roomMembers", "room": name, "arrayUser": [entry(a1)]}
        while await room_count(b1, name) != 1:
            await asyncio.sleep(0.05)
        await b1.ws.send(request("enter", room=name))
        assert await b1.next() == {"stype": "roomMembers", "room": name, "arrayUser": [entry(a1), entry(b1)]}
        await b2.ws.send(request("enter", room=name))
        await room_notices(b2, "roomMembers", name, [a1, b1, b2])
        await room_notices(b1, "roomjoin", name, [b2])
        await room_notices(a1, "roomjoin", name, [b1, b2])

        # One relay for both members on b; each reads it once, in order.
        await a1.ws.send(request("toroom", room=name, message="hi", id=1))
        await a1.ws.send(request("toroom", room=name, message="end", id=2))
        assert await acks(a1, 2) == {1: 2, 2: 2}
        for user in (b1, b2):
            assert await room_texts_until(user, "end") == [(name, "a1", "hi")], user.nickname
        await b1.ws.send(request("toroom", room=name, message="back", id=3))
        assert await acks(b1, 1) == {3: 2}
        for user in (a1, b2):
            assert await room_texts_until(user, "back") == [], user.nickname
        # Someone elsewhere who is no member gets nothing and counts nothing.
        await b2.ws.send(request("leave", room=name))
        await room_notices(a1, "roomleave", name, [b2])
        await room_notices(b1, "roomleave", name, [b2])
        await a1.ws.send(request("toroom", room=name, message="fewer", id=4))
        assert await acks(a1, 1) == {4: 1}
        assert await room_texts_until(b1, "fewer") == []
        assert await room_count(a1, name) == 2

        # b is killed: its members leave every room, once.
        await b2.ws.send(request("enter", room=name))
        await room_notices(a1, "roomjoin", name, [b2])
        room.nodes[1].process.send_signal(signal.SIGKILL)
        await room_notices(a1, "roomleave", name, [b1, b2])
        assert await room_count(a1, name) == 1
        await a1.ws.send(request("toroom", room=name, message="alone", id=5))
        assert await acks(a1, 1) == {5: 0}


async def counts_until(user, room, members):
    """Reads `user`'s frames until a "roomCounts" gives `room` that many members."""
    while True:
        message = await user.next()
        if message["stype"] != "roomCounts":
            continue
        counts = {r["room"]: r["members"] for r in message["arrayRoom"]}
        if counts.get(room) == members:
            return


async def test_room_counts_across_nodes(program):
    """A watcher on one node follows a room whose members are on another node,
    as they enter, and as their node is killed."""
    with Room(program) as room:
        a, b = room.node("a"), room.node("b")
        watcher = await join(a, "watcher", [])
        await shared(watcher, b)
        b1 = await join(b, "b1", [watcher])
        await watcher.ws.send(request("rooms", watch=True))
        await b1.ws.send(request("enter", room="远方"))
        assert (await b1.next())["stype"] == "roomMembers"
        await counts_until(watcher, "远方", 1)
        b2 = await join(b, "b2", [watcher, b1])
        await b2.ws.send(request("enter", room="远方"))
        await counts_until(watcher, "远方", 2)
        room.nodes[1].process.send_signal(signal.SIGKILL)
        await counts_until(watcher, "远方", 0)


# --- texts kept for accounts that are away ------------------------------------

OFFLINE_STREAM = "MIVO_OFFLINE"
# Texts kept in a run are sent without waiting for each ack.
UNLIMITED = ("--rate-limit", "1000000,1000000")


def offline_node(room, name, accounts, *args):
    return room.node(name, None, "--password-file", accounts, "--store", "nats", "--log-level", "info",
                     *UNLIMITED, *args)


def make_accounts(program, directory, **users):
    passwd = os.path.join(os.path.dirname(program), "chat_passwd")
    path = os.path.join(directory, "accounts")
    first = True
    for name, password in users.items():
        made = subprocess.run([passwd, *(["-c"] if first else []), path, name], input=(password + "\n").encode(),
                              capture_output=True)
        assert made.returncode == 0, made.stderr
        first = False
    return path


async def verified(node, nickname, password):
    """A verified user on `node` that has sent nothing after its join."""
    ws = await node.connect()
    fd, uuid = await greet(ws)
    await ws.send(request("join", message=nickname, password=password))
    return User(ws, fd, uuid, nickname)


async def keep_texts(sender, to, count, size=0, first=0):
    """`count` texts from `sender` to the account `to` (ids "k<n>"), each acked as kept."""
    for n in range(first, first + count):
        await sender.ws.send(request("to", to=to, message="text %d %s" % (n, "x" * size), id="k%d" % n))
    for n in range(first, first + count):
        while (ack := await sender.next())["stype"] in ("newjoin", "dropline"):
            pass
        assert ack == {"stype": "ack", "id": "k%d" % n, "count": 0, "stored": 1}, ack


async def seen_arriving(user, nickname):
    """Reads `user`'s notices until `nickname` arrives."""
    while True:
        note = await user.next()
        assert note["stype"] in ("newjoin", "dropline"), note
        if note["stype"] == "newjoin" and any(e["nickname"] == nickname for e in note["arrayUser"]):
            return


async def kept_ids(user, until_live):
    """The ids of the kept texts `user` receives, up to the live text `until_live`; nothing else may come between."""
    ids = []
    while True:
        message = await user.next()
        assert message["stype"] == "message", (user.nickname, message)
        if message["message"] == until_live:
            assert "time" not in message, message
            return ids
        assert re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$", message["time"]), message
        ids.append(message["id"])


async def test_offline_kept_on_one_node_delivered_on_another(program):
    """Kept on n1, delivered on n2 in order, once, before a live text sent
    while the delivery is under way (more texts than one batch)."""
    with Room(program) as room, tempfile.TemporaryDirectory() as directory:
        accounts = make_accounts(program, directory, alice="alicepw", bob="bobpw")
        n1 = offline_node(room, "n1", accounts)
        n2 = offline_node(room, "n2", accounts)
        bob = await verified(n1, "bob", "bobpw")
        # (request, ack) in the order sent
        rows = [
            (dict(to="alice", message="first", id="m1"), {"count": 0, "stored": 1}),
            # A retry is answered the same and kept once.
            (dict(to="alice", message="first", id="m1"), {"count": 0, "stored": 1}),
            # Nobody's account: not kept.
            (dict(to="carol", message="nobody", id="m2"), {"count": 0}),
        ]
        for keys, ack in rows:
            await bob.ws.send(request("to", **keys))
            while (answer := await bob.next())["stype"] in ("newjoin", "dropline"):
                pass
            assert answer == dict(stype="ack", id=keys["id"], **ack), (keys, answer)
        # An unverified sender's text is not kept.
        guest = await raw_join(n2, "guest")
        await guest.ws.send(request("to", to="alice", message="from a guest", id="g"))
        while (answer := await guest.next())["stype"] != "ack":
            pass
        assert answer == {"stype": "ack", "id": "g", "count": 0}, answer
        await keep_texts(bob, "alice", 700)
        assert await room.nats_stream_count(OFFLINE_STREAM) == 701

        alice = await verified(n2, "alice", "alicepw")
        # Once bob sees her, his text to her is live: it comes after all that was kept.
        await seen_arriving(bob, "alice")
        await bob.ws.send(request("to", to="alice", message="live", id="l"))
        assert (await bob.next()) == {"stype": "ack", "id": "l", "count": 1}
        assert await kept_ids(alice, "live") == ["m1"] + ["k%d" % n for n in range(700)]
        # Removed once written (a moment after she read them); a text to her
        # session on n2 after it left is kept for her account.
        await room.stream_empties(OFFLINE_STREAM)
        await alice.ws.close()
        while not ((note := await bob.next())["stype"] == "dropline" and note["arrayUser"][0]["uuid"] == alice.uuid):
            pass
        await bob.ws.send(request("toUUID", toUUID=alice.uuid, message="after you left", id="u"))
        assert await bob.next() == {"stype": "ack", "id": "u", "count": 0, "stored": 1}
        again = await verified(n1, "alice", "alicepw")
        await seen_arriving(bob, "alice")
        await bob.ws.send(request("to", to="alice", message="live"))
        assert await kept_ids(again, "live") == ["u"]
        await room.stream_empties(OFFLINE_STREAM)


async def check_offline_bounds(program, args, sent, size, kept, wait_s=0, logged_line=None):
    with Room(program) as room, tempfile.TemporaryDirectory() as directory:
        accounts = make_accounts(program, directory, alice="alicepw", bob="bobpw")
        n1 = offline_node(room, "n1", accounts, *args)
        n2 = offline_node(room, "n2", accounts, *args)
        bob = await verified(n1, "bob", "bobpw")
        await keep_texts(bob, "alice", sent, size)
        if logged_line:
            await logged(n1, logged_line.encode())
        if wait_s:
            await asyncio.sleep(wait_s)
        alice = await verified(n2, "alice", "alicepw")
        await seen_arriving(bob, "alice")
        await bob.ws.send(request("to", to="alice", message="live", id="l"))
        assert (await bob.next()) == {"stype": "ack", "id": "l", "count": 1}
        got = await kept_ids(alice, "live")
        assert got == ["k%d" % n for n in kept], (args, got)


OFFLINE_BOUND_ROWS = [
    # (name, options, texts sent, filler bytes each, kept ones left, seconds to wait, line logged)
    ("count", ("--offline-max-count", "3"), 5, 0, [2, 3, 4], 0, "dropped the 1 oldest text(s) for alice"),
    # Each frame is a little over 1,100 bytes: three fit in 3,500.
    ("bytes", ("--offline-max-bytes", "3500"), 5, 1000, [2, 3, 4], 0, "dropped the 1 oldest text(s) for alice"),
    # The period is shortened so the test waits only a moment.
    ("age", ("--offline-max-age", "1s"), 3, 0, [], 1.5, None),
]


def offline_bound_test(row):
    name, args, sent, size, kept, wait_s, line = row

    async def test(program):
        await check_offline_bounds(program, args, sent, size, kept, wait_s, line)
    test.__name__ = "test_offline_bound_" + name
    return test


for _row in OFFLINE_BOUND_ROWS:
    globals()["test_offline_bound_" + _row[0]] = offline_bound_test(_row)


async def test_offline_node_killed_during_delivery_loses_nothing(program):
    """alice's node dies while her kept texts are written to her and removed:
    what she read there and what she gets on the other node, de-duplicated
    by id, is everything, each part in order."""
    with Room(program) as room, tempfile.TemporaryDirectory() as directory:
        accounts = make_accounts(program, directory, alice="alicepw", bob="bobpw")
        n1 = offline_node(room, "n1", accounts)
        n2 = offline_node(room, "n2", accounts)
        bob = await verified(n1, "bob", "bobpw")
        total = 1500
        await keep_texts(bob, "alice", total, 1000)
        # She reads nothing until her node is gone, so some texts are still to be written.
        first = await verified(n2, "alice", "alicepw")
        await seen_arriving(bob, "alice")
        n2.process.send_signal(signal.SIGKILL)
        n2.process.wait()
        before = []
        try:
            while True:
                message = await first.next()
                if message["stype"] == "message":
                    before.append(message["id"])
        except Exception:
            pass
        again = await verified(n1, "alice", "alicepw")
        await again.ws.send(request("to", to="alice", message="live"))
        after = await kept_ids(again, "live")
        wanted = ["k%d" % n for n in range(total)]
        assert before == wanted[:len(before)], before[:5]
        assert after == wanted[len(wanted) - len(after):], after[:5]
        assert len(before) + len(after) >= total, (len(before), len(after))
        print("  read on the killed node: %d; delivered again: %d" % (len(before), len(before) + len(after) - total))


TESTS = [value for name, value in sorted(globals().items()) if name.startswith("test_")]

if __name__ == "__main__":
    if NATS_SERVER is None:
        print("SKIP: nats-server is not installed (scripts/deps.sh installs it)")
        sys.exit(77)
    sys.exit(run(TESTS, sys.argv))
