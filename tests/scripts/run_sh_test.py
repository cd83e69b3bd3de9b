"""scripts/run.sh: which server it starts, if any, and what the client gets.

run.sh runs in a copy of the tree: its build step does nothing, chat_server is
the real one behind a wrapper that notes its arguments and process id, and
chat_client only notes its arguments and whether the server was listening.
"""
import argparse
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testtime import scaled  # noqa: E402

SCRIPT = None
SERVER = None
WAIT = scaled(30)  # seconds; only keeps a broken run from hanging

SERVER_WRAPPER = """#!/bin/sh
echo $$ > "$RECORD/server.pid"
printf '%s\\n' "$@" > "$RECORD/server.args"
exec {server} "$@"
"""

# The client is told where to look through CHECK_HOST/CHECK_PORT: the test
# knows where the server should be; a remote host is never connected to.
CLIENT_STUB = """#!/usr/bin/env bash
printf '%s\\n' "$@" > "$RECORD/client.args"
if [ -n "${CHECK_HOST:-}" ]; then
  if (exec 3<>"/dev/tcp/$CHECK_HOST/$CHECK_PORT") 2>/dev/null; then
    echo yes > "$RECORD/client.listening"
  else
    echo no > "$RECORD/client.listening"
  fi
fi
"""


def write_program(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def free_port(family=socket.AF_INET, host="127.0.0.1"):
    """A port nobody listens on: bound, then released."""
    with socket.socket(family) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended too; it waits only for run.sh, which has gone.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        tree = tempfile.mkdtemp(prefix="mivo-run-sh-")
        self.addCleanup(shutil.rmtree, tree, True)
        os.makedirs(os.path.join(tree, "scripts"))
        os.makedirs(os.path.join(tree, "build", "bin"))
        shutil.copy(SCRIPT, os.path.join(tree, "scripts", "run.sh"))
        write_program(os.path.join(tree, "scripts", "build.sh"), "#!/bin/sh\nexit 0\n")
        write_program(os.path.join(tree, "build", "bin", "chat_server"),
                      SERVER_WRAPPER.format(server=SERVER))
        write_program(os.path.join(tree, "build", "bin", "chat_client"), CLIENT_STUB)
        self.tree = tree
        self.record = os.path.join(tree, "record")
        os.makedirs(self.record)

    def run_script(self, args, check):
        env = dict(os.environ, RECORD=self.record, QT_QPA_PLATFORM="offscreen")
        if check:
            env["CHECK_HOST"], env["CHECK_PORT"] = check[0], str(check[1])
        run = subprocess.run([os.path.join(self.tree, "scripts", "run.sh")] + args, env=env,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)
        self.assertEqual(run.returncode, 0, run.stderr.decode())
        pid = read(os.path.join(self.record, "server.pid"))
        if pid:
            # Stopped once the client has ended.
            deadline = time.monotonic() + WAIT
            while alive(int(pid)) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertFalse(alive(int(pid)), "the server outlived the client")
        return read(os.path.join(self.record, "server.args"))

    def test_rows(self):
        port = free_port()
        rows = [
            # name, arguments, where the client looks, the server's arguments or None
            ("localFreePort", ["127.0.0.1", str(port)], ("127.0.0.1", port),
             ["--host", "127.0.0.1", "--port", str(port), "--quiet"]),
            ("localhost", ["localhost", str(port)], ("localhost", port),
             ["--host", "localhost", "--port", str(port), "--quiet"]),
            ("optionsGoToTheClient", ["--no-history", "127.0.0.1", str(port)], ("127.0.0.1", port),
             ["--host", "127.0.0.1", "--port", str(port), "--quiet"]),
            ("remoteHost", ["192.0.2.1", str(port)], None, None),
            ("remoteName", ["chat.example", "9753"], None, None),
            ("portNotANumber", ["127.0.0.1", "97x"], None, None),
        ]
        if ipv6_loopback():
            port6 = free_port(socket.AF_INET6, "::1")
            rows.append(("ipv6Loopback", ["::1", str(port6)], ("::1", port6),
                         ["--host", "::1", "--port", str(port6), "--quiet"]))
        for name, args, check, server_args in rows:
            with self.subTest(name):
                for leftover in os.listdir(self.record):
                    os.remove(os.path.join(self.record, leftover))
                got = self.run_script(args, check)
                self.assertEqual(got, None if server_args is None else "\n".join(server_args) + "\n")
                self.assertEqual(read(os.path.join(self.record, "client.args")), "\n".join(args) + "\n")
                if check:
                    self.assertEqual(read(os.path.join(self.record, "client.listening")), "yes\n")

    def test_port_already_listening(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen()
            port = listener.getsockname()[1]
            got = self.run_script(["127.0.0.1", str(port)], ("127.0.0.1", port))
        self.assertIsNone(got, "a second server was started")
        self.assertEqual(read(os.path.join(self.record, "client.args")), "127.0.0.1\n%d\n" % port)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--server", required=True)
    args, rest = parser.parse_known_args()
    SCRIPT, SERVER = args.script, args.server
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
