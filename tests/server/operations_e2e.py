"""chat_server as an operator runs it: logs, configuration, the admin
endpoint, reloads, drain, limits and proxies.

usage: operations_e2e.py PATH_TO_CHAT_SERVER [TEST_NAME ...]
"""

import asyncio
import http.client
import json
import os
import re
import resource
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
from server_e2e import WAIT, Server, closed_with, greet, joined, request, receive, run  # noqa: E402

TEXT_LINE = re.compile(rb"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (debug|info|warn|error) \S")


def admin_port(server):
    match = re.search(rb"admin endpoint on 127\.0\.0\.1:(\d+)", server.stderr())
    assert match, server.stderr()
    return int(match.group(1))


def ask(port, method, path):
    """(status, body) of one request to the admin endpoint."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    try:
        connection.request(method, path)
        response = connection.getresponse()
        return response.status, response.read().decode()
    finally:
        connection.close()


SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[^}]*\})? (\S+)$')


def parse_metrics(text):
    """Prometheus text: every sample belongs to a declared family; {(name, labels): value}."""
    types = {}
    samples = {}
    for line in text.splitlines():
        if line.startswith("# TYPE "):
            _, _, name, kind = line.split(" ")
            types[name] = kind
            continue
        if line.startswith("#") or not line:
            continue
        match = SAMPLE.match(line)
        assert match, line
        name, labels, value = match.groups()
        family = re.sub(r"_(bucket|sum|count)$", "", name) if name not in types else name
        assert family in types, line
        samples[(name, labels or "")] = float(value)
    return samples


async def until(check, what):
    """Waits (bounded) until check() is true."""
    for _ in range(int(WAIT / 0.05)):
        if check():
            return
        await asyncio.sleep(0.05)
    raise AssertionError("never happened: " + what)


async def traffic(server):
    a, _, _ = await joined(server, "anna")
    await a.send("not json")
    await greet(a)
    await a.close()


async def stopped(server):
    server.process.send_signal(signal.SIGTERM)
    assert await server.exit_code() == 0


# --- tests -------------------------------------------------------------------

async def test_log_lines(program):
    # Every line carries its time and level, in either format; the start says
    # what became of the open-file limit.
    for fmt in ("text", "json"):
        with Server(program, "--log-level", "debug", "--log-format", fmt) as server:
            await traffic(server)
            await stopped(server)
            lines = server.stderr().splitlines()
            assert len(lines) >= 4, lines
            for line in lines:
                if fmt == "text":
                    assert TEXT_LINE.match(line), line
                else:
                    entry = json.loads(line)
                    assert set(entry) == {"time", "level", "msg"}, entry
                    assert TEXT_LINE.match(("%s %s x" % (entry["time"], entry["level"])).encode()), entry
            assert b"open-file limit" in lines[0], lines[0]
            assert any(b"ignored" in line and b"debug" in line for line in lines), lines


async def test_log_level_filters(program):
    with Server(program, "--log-level", "warn") as server:
        await traffic(server)
        await stopped(server)
        assert server.stderr() == b"", server.stderr()


async def test_config_file_and_exit_status(program):
    # (configuration file, extra arguments, exit status, a part of the output)
    rows = [
        ("port = 0\nlog-level = debug\n", ["--print-config"], 0, b"log-level = debug"),
        ("port = 0\n", ["--print-config", "--log-level", "error"], 0, b"log-level = error"),
        ("colour = red\n", [], 2, b"colour"),
        ("port = twelve\n", [], 2, b"--port takes"),
        (None, ["--version"], 0, b"chat_server"),
        (None, ["--no-such-option"], 2, b"no-such-option"),
    ]
    with tempfile.TemporaryDirectory() as folder:
        for text, extra, status, part in rows:
            args = [program]
            if text is not None:
                path = os.path.join(folder, "chat.conf")
                with open(path, "w") as f:
                    f.write(text)
                args += ["--config", path]
            done = subprocess.run(args + extra, capture_output=True, timeout=WAIT)
            assert done.returncode == status, (text, extra, done)
            assert part in done.stdout + done.stderr, (text, extra, done)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "chat.conf")
        with open(path, "w") as f:
            f.write("max-message = 100\n")
        with Server(program, "--config", path) as server:
            a = await server.connect()
            await greet(a)
            await a.send("x" * 200)
            assert await closed_with(a) == 1009


async def test_admin_endpoint(program):
    # (method, path, status, a part of the body)
    rows = [
        ("GET", "/healthz", 200, "ok"),
        ("HEAD", "/healthz", 200, ""),
        ("GET", "/readyz", 200, "ready"),
        ("GET", "/metrics?x=1", 200, "# TYPE mivo_connections gauge"),
        ("POST", "/healthz", 405, "GET"),
        ("GET", "/drain", 405, "POST"),
        ("GET", "/health", 404, "/healthz"),
    ]
    with Server(program, "--admin", "127.0.0.1:0") as server:
        port = admin_port(server)
        for method, path, status, part in rows:
            got_status, body = ask(port, method, path)
            assert (got_status, part in body) == (status, True), (method, path, got_status, body)
        # The chat port knows nothing of it.
        status, _ = ask(server.port, "GET", "/healthz")
        assert status == 400, status


async def test_metrics_move_with_traffic(program):
    with Server(program, "--admin", "127.0.0.1:0") as server:
        port = admin_port(server)
        before = parse_metrics(ask(port, "GET", "/metrics")[1])
        a, _, _ = await joined(server, "anna")
        b, _, _ = await joined(server, "ben", [a])
        await a.send(request("toall", message="hello"))
        assert (await receive(b))["message"] == "hello"
        await a.send("not json")
        await greet(a)
        during = parse_metrics(ask(port, "GET", "/metrics")[1])
        await b.close()
        await until(lambda: parse_metrics(ask(port, "GET", "/metrics")[1])[("mivo_connections", "")] == 1,
                    "one connection left")
        after = parse_metrics(ask(port, "GET", "/metrics")[1])

        def moved(sample, snapshot=during):
            return snapshot[sample] - before[sample]
        assert moved(('mivo_messages_received_total', '{stype="toall"}')) == 1, during
        assert moved(('mivo_messages_received_total', '{stype="join"}')) == 2, during
        assert moved(('mivo_messages_received_total', '{stype="other"}')) == 1, during
        assert during[("mivo_connections", "")] == 2, during
        assert during[("mivo_users_online", '{scope="local"}')] == 2, during
        assert during[("mivo_users_online", '{scope="room"}')] == 2, during
        assert moved(("mivo_deliveries_total", "")) >= 6, during
        assert moved(("mivo_bytes_sent_total", "")) > moved(("mivo_deliveries_total", "")), during
        assert moved(("mivo_delivery_seconds_count", "")) >= 1, during
        assert during[("mivo_delivery_seconds_bucket", '{le="+Inf"}')] == during[("mivo_delivery_seconds_count", "")]
        assert moved(("mivo_connections_closed_total", '{reason="peer"}'), after) == 1, after
        assert after[("mivo_users_online", '{scope="local"}')] == 1, after
        assert ("mivo_nats_connected", "") not in after, "no cluster, no NATS gauge"


async def test_drain(program):
    # Through the admin endpoint or SIGUSR2: no new users, /readyz 503, the
    # users closed as going away, and the process ends.
    for how in ("admin", "signal"):
        with Server(program, "--admin", "127.0.0.1:0", "--drain-seconds", "1") as server:
            port = admin_port(server)
            users = [(await joined(server, "user%d" % i))[0] for i in range(3)]
            if how == "admin":
                assert ask(port, "POST", "/drain") == (202, "draining\n")
            else:
                server.process.send_signal(signal.SIGUSR2)
            await until(lambda: ask(port, "GET", "/readyz") == (503, "draining\n"), "503 while draining")
            assert ask(port, "GET", "/healthz")[0] == 200
            for ws in users:
                assert await closed_with(ws) == 1001
            assert await server.exit_code() == 0
            assert b"draining" in server.stderr()


async def test_rate_limit(program):
    with Server(program, "--rate-limit", "1,5") as server:
        a, _, _ = await joined(server, "anna")
        b, _, _ = await joined(server, "ben", [a])
        # The join took one token of five.
        for i in range(4):
            await a.send(request("toall", message="m%d" % i, id=i))
            assert await receive(a) == {"stype": "ack", "id": i, "count": 1}
            assert (await receive(b))["message"] == "m%d" % i
        await a.send(request("toall", message="over", id="x"))
        assert await receive(a) == {"stype": "ack", "id": "x", "count": 0, "error": "rate"}
        for _ in range(20):
            await a.send(request("toall", message="flood"))
        assert await closed_with(a) == 1008
        # The others are not held up, and see the flooder leave.
        note = await receive(b)
        assert note["stype"] == "dropline", note
        await greet(b)


async def test_reload_on_sighup(program):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "chat.conf")
        with open(path, "w") as f:
            f.write("log-level = warn\nrate-limit = 1000,1000\n")
        with Server(program, "--config", path) as server:
            a, _, _ = await joined(server, "anna")
            with open(path, "w") as f:
                f.write("log-level = debug\nrate-limit = 1,1\n")
            server.process.send_signal(signal.SIGHUP)
            await until(lambda: b"reloaded" in server.stderr(), "reloaded")
            # The new limits hold for the user already connected.
            await a.send(request("toall", message="one", id=1))
            assert await receive(a) == {"stype": "ack", "id": 1, "count": 0}
            await a.send(request("toall", message="two", id=2))
            assert await receive(a) == {"stype": "ack", "id": 2, "count": 0, "error": "rate"}
            # A file that no longer reads keeps what is in force.
            with open(path, "w") as f:
                f.write("rate-limit = fast\n")
            server.process.send_signal(signal.SIGHUP)
            await until(lambda: b"the settings in force stay" in server.stderr(), "bad file reported")
            assert server.process.poll() is None
            await greet(a)
            b = await server.connect()
            await greet(b)


def make_pki(folder):
    subprocess.run(["sh", os.path.join(SUPPORT, "make_test_pki.sh"), folder], check=True, timeout=WAIT)
    return folder


def trusting(ca_file):
    context = ssl.create_default_context(cafile=ca_file)
    return context


async def test_tls_reload(program):
    # A new certificate and key on SIGHUP: the connected user stays, a new one
    # sees the new certificate; files that do not load keep the one in use.
    with tempfile.TemporaryDirectory() as folder:
        first = make_pki(os.path.join(folder, "first"))
        second = make_pki(os.path.join(folder, "second"))
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        shutil.copy(os.path.join(first, "server.pem"), cert)
        shutil.copy(os.path.join(first, "server.key"), key)
        with Server(program, "--tls-cert", cert, "--tls-key", key) as server:
            url = "wss://localhost:%d/null" % server.port

            async def connect(ca):
                return await asyncio.wait_for(websockets.connect(url, ssl=trusting(ca)), WAIT)
            a = await connect(os.path.join(first, "ca.pem"))
            await greet(a)
            shutil.copy(os.path.join(second, "server.pem"), cert)
            shutil.copy(os.path.join(second, "server.key"), key)
            server.process.send_signal(signal.SIGHUP)
            await until(lambda: b"new TLS connections use" in server.stderr(), "certificate reloaded")
            await greet(a)
            b = await connect(os.path.join(second, "ca.pem"))
            await greet(b)
            try:
                await connect(os.path.join(first, "ca.pem"))
                raise AssertionError("the old certificate is still served")
            except ssl.SSLCertVerificationError:
                pass
            # A key that does not match: the second certificate stays in use.
            shutil.copy(os.path.join(first, "server.key"), key)
            server.process.send_signal(signal.SIGHUP)
            await until(lambda: b"keeping the certificate in use" in server.stderr(), "bad key reported")
            c = await connect(os.path.join(second, "ca.pem"))
            await greet(c)
            await greet(a)


async def test_allowed_origins(program):
    # (Origin header or None, let in)
    rows = [(None, True), ("https://chat.example", True), ("HTTPS://CHAT.EXAMPLE", True),
            ("https://evil.example", False), ("null", False)]
    with Server(program, "--allowed-origins", "https://chat.example,https://www.chat.example") as server:
        for origin, allowed in rows:
            try:
                ws = await server.connect(origin=origin)
                await greet(ws)
                await ws.close()
                assert allowed, origin
            except websockets.InvalidStatusCode as refused:
                assert not allowed and refused.status_code == 403, (origin, refused)


def v1_header(client, port):
    return ("PROXY TCP4 %s 127.0.0.1 %d %d\r\n" % (client, 40000, port)).encode()


def v2_header(client, port):
    addresses = socket.inet_aton(client) + socket.inet_aton("127.0.0.1") + struct.pack("!HH", 40000, port)
    return b"\r\n\r\n\x00\r\nQUIT\n" + bytes([0x21, 0x11]) + struct.pack("!H", len(addresses)) + addresses


async def through_balancer(server, header):
    """A connection that starts with `header`, as a balancer would open it."""
    sock = socket.create_connection(("127.0.0.1", server.port), timeout=WAIT)
    if header:
        sock.sendall(header)
    sock.setblocking(False)
    return await asyncio.wait_for(websockets.connect(server.url, sock=sock), WAIT)


async def refused_handshake(server, header):
    try:
        ws = await through_balancer(server, header)
    except (websockets.InvalidHandshake, websockets.ConnectionClosed, OSError, asyncio.TimeoutError):
        return True
    await ws.close()
    return False


async def test_proxy_protocol(program):
    # From a trusted balancer the header names the client, and limits and logs
    # see that client; from anyone else a header is just bad bytes.
    with Server(program, "--proxy-protocol", "--trusted-proxies", "10.0.0.0/8, 127.0.0.0/8",
                "--max-per-address", "1", "--log-level", "debug") as server:
        for make, client in ((v1_header, "192.0.2.7"), (v2_header, "198.51.100.9")):
            first = await through_balancer(server, make(client, server.port))
            await greet(first)
            await until(lambda: ("opened from %s:40000" % client).encode() in server.stderr(), "real address logged")
            # One per address: a second user from the same client is refused,
            # though every connection comes from the balancer.
            assert await refused_handshake(server, make(client, server.port)), client
            await greet(first)
        # The balancer's own health check (v2 LOCAL) stands for the balancer.
        local = b"\r\n\r\n\x00\r\nQUIT\n" + bytes([0x20, 0x00, 0, 0])
        ws = await through_balancer(server, local)
        await greet(ws)
        # A trusted source must send a header.
        assert await refused_handshake(server, None)
    with Server(program, "--proxy-protocol", "--trusted-proxies", "10.0.0.0/8", "--log-level", "debug") as server:
        # Not a trusted balancer: its header is not believed, and plain clients need none.
        assert await refused_handshake(server, v1_header("192.0.2.7", server.port))
        ws = await through_balancer(server, None)
        await greet(ws)
        assert b"opened from 127.0.0.1:" in server.stderr()
        assert b"192.0.2.7" not in server.stderr()


async def test_out_of_descriptors(program):
    # Running out of descriptors is said once per run of failed accepts, and
    # its end too; the server then serves again.
    # Soft and hard limit alike: the server cannot raise it.
    def limited():
        resource.setrlimit(resource.RLIMIT_NOFILE, (48, 48))
    with Server(program, "--threads", "1", preexec_fn=limited) as server:
        assert b"open-file limit 48" in server.stderr(), server.stderr()
        clients = [socket.create_connection(("127.0.0.1", server.port), timeout=WAIT) for _ in range(60)]
        await until(lambda: b"cannot accept connections" in server.stderr(), "exhaustion logged")
        for client in clients:
            client.close()
        await until(lambda: b"accepting connections again" in server.stderr(), "recovery logged")
        assert server.stderr().count(b"cannot accept connections") == 1, server.stderr()
        ws = await server.connect()
        await greet(ws)


async def test_service_manager_told(program):
    # As systemd runs a Type=notify unit: READY once listening, WATCHDOG pings
    # on half the watchdog's period, STOPPING on SIGTERM.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "notify")
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as notify:
            notify.bind(path)
            notify.settimeout(WAIT)
            env = dict(os.environ, NOTIFY_SOCKET=path, WATCHDOG_USEC="200000")
            env.pop("WATCHDOG_PID", None)
            with Server(program, env=env) as server:
                said = []

                def hear(what):
                    while what not in said:
                        said.extend(notify.recv(4096).decode().split("\n"))
                hear("READY=1")
                hear("WATCHDOG=1")
                said.clear()
                hear("WATCHDOG=1")
                server.process.send_signal(signal.SIGTERM)
                hear("STOPPING=1")
                assert await server.exit_code() == 0


TESTS = [value for name, value in sorted(globals().items()) if name.startswith("test_")]

if __name__ == "__main__":
    sys.exit(run(TESTS, sys.argv))
