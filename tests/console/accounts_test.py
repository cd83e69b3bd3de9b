"""chat_console with accounts: passwords from a file, the environment or the
terminal, refusals and verified marks, through the real chat_server.

Every server listens on a port of the system's choosing; every wait is bounded.
"""
import argparse
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from chatserver import ChatServer  # noqa: E402
from consoleprocess import WAIT, ConsoleProcess  # noqa: E402

CONSOLE = None
SERVER = None
PASSWD = None

NEEDS_PASSWORD = "该昵称需要密码：用 --password-file 文件 或环境变量 CHAT_CONSOLE_PASSWORD 给出。"


class TerminalConsole:
    """chat_console on a pseudo-terminal, as a person at a terminal runs it."""

    def __init__(self, args):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            env = {k: v for k, v in os.environ.items() if k != "CHAT_CONSOLE_PASSWORD"}
            os.execve(CONSOLE, [CONSOLE, *args], env)
        self.out = b""

    def wait_for(self, needle):
        needle = needle.encode()
        deadline = time.monotonic() + WAIT
        while needle not in self.out:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.fd], [], [], max(left, 0))
            if not ready:
                raise AssertionError("never shown %r; the terminal showed:\n%s" % (needle, self.out.decode(errors="replace")))
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError("ended before %r:\n%s" % (needle, self.out.decode(errors="replace")))
            self.out += chunk

    def type(self, text):
        os.write(self.fd, text.encode())

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


class AccountsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.accounts = os.path.join(self.dir.name, "accounts")
        result = subprocess.run([PASSWD, "-c", self.accounts, "alice"], input=b"wonder land\n",
                                capture_output=True, timeout=WAIT)
        self.assertEqual(result.returncode, 0, result.stderr)

    def serve(self, *options):
        server = ChatServer(SERVER, "--password-file", self.accounts, *options)
        self.addCleanup(server.stop)
        return server

    def console(self, server, *args, env=None, address=None):
        c = ConsoleProcess(CONSOLE, [address or server.address, *args], env=env or {})
        self.addCleanup(c.kill)
        return c

    def watcher(self, server):
        bob = self.console(server, "bob")
        bob.send("getusers;\n")
        bob.wait_for("在线用户：")
        return bob

    def test_password_sources(self):
        server = self.serve()
        password_file = os.path.join(self.dir.name, "password")
        with open(password_file, "w") as f:
            f.write("wonder land\nnot this line\n")
        rows = [
            # (extra arguments, environment, verified)
            (["--password-file", password_file], {}, True),
            ([], {"CHAT_CONSOLE_PASSWORD": "wonder land"}, True),
            (["--password-file", password_file], {"CHAT_CONSOLE_PASSWORD": "wrong"}, True),
        ]
        bob = self.watcher(server)
        for args, env, verified in rows:
            with self.subTest(args=args, env=env):
                start = len(bob.output())
                alice = self.console(server, *args, "alice", env=env)
                bob.wait_for("客户上线：alice[", start)
                end = bob.wait_for(" 。\n", start)
                self.assertTrue(bob.output()[:end].endswith(b"] * \xe3\x80\x82\n"), bob.text()[start:])
                # And the mark travels with its messages.
                alice.send("toall;hi from alice\n")
                bob.wait_for(" * 说：\nhi from alice\n", start)
                alice.send("exit;\n")
                self.assertEqual(alice.wait_exit(), 0)

    def test_refusals_are_one_line(self):
        rows = [
            # (server options, nickname, environment, line printed, then)
            ([], "alice", {"CHAT_CONSOLE_PASSWORD": "wrong"}, "加入被拒绝[password]：", NEEDS_PASSWORD),
            ([], "alice", {}, "加入被拒绝[password]：", NEEDS_PASSWORD),
            (["--accounts-only"], "carol", {}, "加入被拒绝[accounts_only]：", None),
            (["--loopback-is-remote"], "alice", {"CHAT_CONSOLE_PASSWORD": "wonder land"},
             "加入被拒绝[tls_required]：", None),
        ]
        for options, nickname, env, line, then in rows:
            with self.subTest(options=options, nickname=nickname, env=env):
                server = self.serve(*options)
                c = self.console(server, nickname, env=env)
                end = c.wait_for(line)
                # The server's words follow on the same line.
                self.assertNotEqual(c.output()[end:end + 1], b"\n", c.text())
                if then:
                    c.wait_for(then)
                c.send("getusers;\n")
                c.wait_for("在线用户：0个")
                c.send("exit;\n")
                self.assertEqual(c.wait_exit(), 0)
                self.assertNotIn(b"wonder land", server.stderr())

    def test_no_password_in_the_clear_to_another_machine(self):
        server = self.serve()
        # 0.0.0.0 reaches this machine, yet names no loopback address: the
        # console must treat it as another machine and keep the password back.
        c = self.console(server, "alice", env={"CHAT_CONSOLE_PASSWORD": "wonder land"},
                         address="0.0.0.0:%d" % server.port)
        c.wait_for("不经未加密的连接（ws://）向其他机器发送密码")
        c.wait_for("加入被拒绝[password]：")
        c.wait_for("密码不经未加密的连接（ws://）发往其他机器")
        c.send("exit;\n")
        self.assertEqual(c.wait_exit(), 0)

    def test_asked_on_the_terminal_without_echo(self):
        server = self.serve()
        bob = self.watcher(server)
        start = len(bob.output())
        alice = TerminalConsole([server.address, "alice"])
        self.addCleanup(alice.close)
        alice.wait_for("加入被拒绝[password]")
        alice.wait_for("请输入“alice”的密码（输入不显示）：")
        shown = len(alice.out)
        alice.type("wonder land\n")
        bob.wait_for("客户上线：alice[", start)
        bob.wait_for("] * 。\n", start)
        alice.type("getusers;\n")
        alice.wait_for("在线用户：1个")
        self.assertNotIn(b"wonder", alice.out[shown:], "the password was echoed")
        # Echo is back for what follows.
        alice.type("toall;visible\n")
        alice.wait_for("toall;visible")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--console", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--passwd", required=True)
    args, rest = parser.parse_known_args()
    CONSOLE, SERVER, PASSWD = args.console, args.server, args.passwd
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
