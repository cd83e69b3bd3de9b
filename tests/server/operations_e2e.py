"""chat_server as an operator runs it: logs, configuration, the admin
endpoint, reloads, drain, limits and proxies.

usage: operations_e2e.py PATH_TO_CHAT_SERVER [TEST_NAME ...]
"""

import asyncio
import json
import os
import re
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e import WAIT, Server, closed_with, greet, joined, request, receive, run  # noqa: E402

TEXT_LINE = re.compile(rb"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (debug|info|warn|error) \S")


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


TESTS = [value for name, value in sorted(globals().items()) if name.startswith("test_")]

if __name__ == "__main__":
    sys.exit(run(TESTS, sys.argv))
