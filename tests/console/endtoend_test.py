"""chat_console end to end: two real consoles talking through the real chat_server.

Every server listens on a port of the system's choosing; every wait is bounded.
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from chatserver import ChatServer  # noqa: E402
from consoleprocess import (CLOSE_LINE, HELP, WAIT, ConsoleProcess, closed_notice,
                            startup_text)

CONSOLE = None
SERVER = None
# A piped burst of a thousand lines is the console's test, not the server's limits.
NO_RATE_LIMIT = ("--rate-limit", "1000000,1000000")

HI = re.compile(r"\n\nfd:(\d+),uuid:([^\n]*)\nWelcome to the chat, connection \1\.\n")


def message_block(nickname, uuid, fd, text):
    return "\n\n%s[%s]%s 说：\n%s\n" % (nickname, uuid, fd, text)


def user(nickname, fd, uuid):
    return "%s[%s:%s]" % (nickname, fd, uuid)


class EndToEndTest(unittest.TestCase):
    def setUp(self):
        self.server = ChatServer(SERVER, "--quiet", *NO_RATE_LIMIT)
        self.addCleanup(self.server.stop)

    def console(self, *args):
        # Reconnection pauses shortened for the test.
        c = ConsoleProcess(CONSOLE, [self.server.address] + list(args),
                           env={"CHAT_CONSOLE_RETRY_MS": "50,200"})
        self.addCleanup(c.kill)
        return c

    def greeted(self, console):
        """Waits for the server's greeting; returns (fd, uuid, offset after it)."""
        start = console.wait_for(startup_text(console.pid))
        console.wait_for("Welcome to the chat", start)
        match = HI.search(console.text())
        self.assertIsNotNone(match, console.text())
        self.assertEqual(match.start(), len(startup_text(console.pid)))
        return match.group(1), match.group(2), len(console.output())

    def test_conversation(self):
        alice = self.console("alice")  # joins by argument
        a_fd, a_uuid, _ = self.greeted(alice)
        bob = self.console()
        b_fd, b_uuid, _ = self.greeted(bob)
        self.assertNotEqual(a_fd, b_fd)

        bob.send("join:bob\n")  # joins by command
        alice.wait_for("客户上线：%s 。\n" % user("bob", b_fd, b_uuid))

        bob.send("getusers;\n")
        bob.wait_for("\n\n在线用户：1个\n\t%s\n" % user("alice", a_fd, a_uuid))

        bob.send("toall;hello 你好\n")  # the text runs to the end of the line
        alice.wait_for(message_block("bob", b_uuid, b_fd, "hello 你好"))

        alice.send("to:bob;hi;there\n")
        bob.wait_for(message_block("alice", a_uuid, a_fd, "hi;there"))

        bob.send("exit;\n")
        self.assertEqual(bob.wait_exit(), 0)
        alice.wait_for("客户下线：%s 。\n" % user("bob", b_fd, b_uuid))

        alice.send("exit;\n")
        self.assertEqual(alice.wait_exit(), 0)

        # Each console printed exactly these blocks, whole and in this order.
        a_hi = "\n\nfd:%s,uuid:%s\nWelcome to the chat, connection %s.\n" % (a_fd, a_uuid, a_fd)
        b_hi = "\n\nfd:%s,uuid:%s\nWelcome to the chat, connection %s.\n" % (b_fd, b_uuid, b_fd)
        self.assertEqual(alice.text(), startup_text(alice.pid) + a_hi
                         + "\n\n客户上线：%s 。\n" % user("bob", b_fd, b_uuid)
                         + message_block("bob", b_uuid, b_fd, "hello 你好")
                         + "\n\n客户下线：%s 。\n" % user("bob", b_fd, b_uuid)
                         + CLOSE_LINE)
        self.assertEqual(bob.text(), startup_text(bob.pid) + b_hi
                         + "\n\n在线用户：1个\n\t%s\n" % user("alice", a_fd, a_uuid)
                         + message_block("alice", a_uuid, a_fd, "hi;there")
                         + CLOSE_LINE)

    def test_room_conversation(self):
        alice = self.console("alice")
        a_fd, a_uuid, _ = self.greeted(alice)
        bob = self.console("bob")
        b_fd, b_uuid, _ = self.greeted(bob)
        carol = self.console("carol")
        self.greeted(carol)
        alice.wait_for("客户上线：carol[")
        bob.wait_for("客户上线：carol[")

        alice.send("enter:茶 室;\n")  # a room name may hold a space
        start = alice.wait_for("\n\n已进入房间“茶 室”，成员：1个\n\t%s\n" % user("alice", a_fd, a_uuid))
        bob.send("enter:茶 室;\n")
        bob.wait_for("\n\n已进入房间“茶 室”，成员：2个\n\t%s\n\t%s\n"
                     % (user("alice", a_fd, a_uuid), user("bob", b_fd, b_uuid)))
        alice.wait_for("\n\n房间“茶 室”进入：%s 。\n" % user("bob", b_fd, b_uuid), start)

        bob.send("room:茶 室;hello; everyone\n")
        alice.wait_for("\n\n房间“茶 室” bob[%s]%s 说：\nhello; everyone\n" % (b_uuid, b_fd), start)
        carol.send("rooms;\n")
        carol.wait_for("\n\n房间：1个\n\t茶 室（2人）\n")

        bob.send("leave:茶 室;\n")
        alice.wait_for("\n\n房间“茶 室”离开：%s 。\n" % user("bob", b_fd, b_uuid), start)
        for c in (carol, bob, alice):
            c.send("exit;\n")
            self.assertEqual(c.wait_exit(), 0)
        # Nobody outside the room saw its text.
        self.assertNotIn("hello; everyone", carol.text())

    def test_burst_of_messages_printed_whole_and_in_order(self):
        alice = self.console("alice")
        self.greeted(alice)
        bob = self.console("bob")
        b_fd, b_uuid, _ = self.greeted(bob)
        start = alice.wait_for("客户上线：%s 。\n" % user("bob", b_fd, b_uuid))

        count = 1000
        bob.send("".join("toall;burst-%04d-%s\n" % (i, "x" * (i % 50)) for i in range(count)))
        expected = "".join(message_block("bob", b_uuid, b_fd, "burst-%04d-%s" % (i, "x" * (i % 50)))
                           for i in range(count))
        end = alice.wait_for(expected[-60:], start)
        self.assertEqual(alice.output()[start:end].decode("utf-8"), expected)

        for c in (bob, alice):
            c.send("exit;\n")
            self.assertEqual(c.wait_exit(), 0)

    def test_server_restarted_while_running(self):
        alice = self.console("alice")
        self.greeted(alice)
        port = self.server.port
        self.server.stop()
        self.assertEqual(self.server.process.returncode, 0)
        start = alice.wait_for(closed_notice(1) + "正在重新连接服务器……\r\n")

        # Offline: every word that would go out says so; help still works.
        alice.send("toall;anyone there\njoin:x getusers; to:ab;c d\nhelp;\n")
        at = alice.wait_for(HELP, start)
        self.assertEqual(alice.output()[start:at].decode("utf-8"),
                         "".join("未连接服务器，未发送：%s\r\n" % w
                                 for w in ("toall;anyone there", "join:x", "getusers;", "to:ab;c d"))
                         + HELP)

        self.server = ChatServer(SERVER, "--quiet", *NO_RATE_LIMIT, port=port)
        self.addCleanup(self.server.stop)
        at = alice.wait_for("已重新连接服务器。\r\n", at)
        at = alice.wait_for("已重新以“alice”加入。\r\n", at)
        alice.wait_for("Welcome to the chat", at)

        # Joined again under the same name: a newcomer sees alice and gets her toall.
        bob = self.console("bob")
        b_fd, b_uuid, _ = self.greeted(bob)
        bob.send("getusers;\n")
        bob.wait_for("\n\n在线用户：1个\n\talice[")
        alice.wait_for("客户上线：%s 。\n" % user("bob", b_fd, b_uuid), at)
        alice.send("toall;back again\n")
        bob.wait_for(" 说：\nback again\n")

        for c in (bob, alice):
            c.send("exit;\n")
            self.assertEqual(c.wait_exit(), 0)
        # Our own exit is not reported as the server closing.
        self.assertEqual(alice.text().count("服务器已关闭"), 1)


def unused_port():
    """A port nobody listens on: bound, then released."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class StartUpTest(unittest.TestCase):
    def run_console(self, args, stdin=b""):
        c = ConsoleProcess(CONSOLE, args)
        self.addCleanup(c.kill)
        c.send(stdin)
        c.close_stdin()
        return c, c.wait_exit()

    def test_failures(self):
        too_long = "h" * 128
        rows = [
            # name, arguments, exit status as the process reports -1, whole output
            ("noServer", ["127.0.0.1:%d" % unused_port()], 255,
             lambda pid: startup_text(pid) + "client_init failed !\r\n"),
            ("unresolvableAddress", ["no-such-host.invalid"], 255,
             lambda pid: startup_text(pid) + "client_init failed !\r\n"),
            ("addressTooLong", [too_long], 255,
             lambda pid: "服务器地址过长（最多127字节）！\r\n"),
        ]
        for name, args, status, output in rows:
            with self.subTest(name):
                c, code = self.run_console(args)
                self.assertEqual(code, status)
                self.assertEqual(c.text(), output(c.pid))

    def test_options(self):
        usage = "用法：chat_console"
        version = re.compile(r"chat_console \d+\.\d+\.\d+\n")
        rows = [
            # name, arguments, exit status, standard output, start of standard error;
            # an option is never taken for an address or a nickname.
            ("help", ["--help"], 0, lambda out: out.startswith(usage) and out.endswith(HELP), ""),
            ("shortHelp", ["-h"], 0, lambda out: out.startswith(usage) and out.endswith(HELP), ""),
            ("version", ["--version"], 0, version.fullmatch, ""),
            ("versionAfterAddress", ["127.0.0.1", "--version"], 0, version.fullmatch, ""),
            ("unknownLong", ["--bogus"], 2, lambda out: out == "", "未知选项：--bogus\r\n" + usage),
            ("unknownShort", ["-x", "127.0.0.1"], 2, lambda out: out == "", "未知选项：-x\r\n" + usage),
            ("unknownInNicknamePlace", ["127.0.0.1:%d" % unused_port(), "-v"], 2,
             lambda out: out == "", "未知选项：-v\r\n"),
            ("loneDash", ["-"], 2, lambda out: out == "", "未知选项：-\r\n"),
            ("firstOptionDecides", ["--bogus", "--help"], 2, lambda out: out == "", "未知选项：--bogus\r\n"),
            ("passwordFileWithoutName", ["--password-file"], 2, lambda out: out == "",
             "选项--password-file需要一个值。\r\n" + usage),
            ("passwordFileThenHelp", ["--password-file", "/nonexistent", "--help"], 0,
             lambda out: out.startswith(usage), ""),
            ("passwordFileMissing", ["--password-file", "/nonexistent/password", "127.0.0.1"], 255,
             lambda out: out == "无法读取密码文件。\r\n", ""),
        ]
        for name, args, status, out_ok, err_start in rows:
            with self.subTest(name):
                run = subprocess.run([CONSOLE] + args, stdin=subprocess.DEVNULL, capture_output=True,
                                     timeout=WAIT)
                out, err = run.stdout.decode("utf-8"), run.stderr.decode("utf-8")
                self.assertEqual(run.returncode, status, out + err)
                self.assertTrue(out_ok(out), out)
                self.assertTrue(err.startswith(err_start), err)

    def test_no_address_uses_the_default(self):
        # Only connects to the default address; whether something answers there
        # is not ours to decide, so both endings are accepted.
        c, code = self.run_console([])
        start = startup_text(c.pid, address_given=False)
        self.assertTrue(c.text().startswith(start), c.text())
        rest = c.text()[len(start):]
        if code == 255:
            self.assertEqual(rest, "client_init failed !\r\n")
        else:
            self.assertEqual(code, 0)
            self.assertTrue(rest.endswith(CLOSE_LINE), rest)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--console", required=True)
    parser.add_argument("--server", required=True)
    args, rest = parser.parse_known_args()
    CONSOLE, SERVER = args.console, args.server
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
