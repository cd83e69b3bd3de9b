"""chat_console against a server that records every frame it is sent.

Rows drive the console's standard input and compare the frames that arrive:
JSON requests by their parsed object, raw words by their bytes, and the final
close frame by its reason. A second table has the server send frames and
compares what the console prints.
"""
import argparse
import asyncio
import json
import os
import queue
import re
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

import websockets

from consoleprocess import CLOSE_LINE, HELP, WAIT, ConsoleProcess, closed_notice, startup_text

CONSOLE = None


class Connection:
    def __init__(self):
        self.frames = []          # str, bytes or ("close", code, reason)
        self.ended = threading.Event()


class RecordingServer:
    """Records every frame; after the first one it sends `script`."""

    def __init__(self, tls=None):
        self.tls = tls
        self.connections = queue.Queue()
        self.script = []
        self._loop = asyncio.new_event_loop()
        started = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(started,), daemon=True)
        self._thread.start()
        if not started.wait(WAIT):
            raise RuntimeError("recording server did not start")

    def _run(self, started):
        asyncio.set_event_loop(self._loop)

        async def handler(ws, path):
            conn = Connection()
            self.connections.put(conn)
            script = list(self.script)
            try:
                async for message in ws:
                    conn.frames.append(message)
                    for frame in script:
                        await ws.send(frame)
                    script = []
            except websockets.ConnectionClosed:
                pass
            await ws.wait_closed()
            conn.frames.append(("close", ws.close_code, ws.close_reason))
            conn.ended.set()

        async def serve():
            self._server = await websockets.serve(handler, "127.0.0.1", 0, ping_interval=None,
                                                  max_size=None, ssl=self.tls)
            self.port = self._server.sockets[0].getsockname()[1]
            started.set()

        self._loop.run_until_complete(serve())
        self._loop.run_forever()

    def stop(self):
        async def shut():
            self._server.close()
            await self._server.wait_closed()

        asyncio.run_coroutine_threadsafe(shut(), self._loop).result(WAIT)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(WAIT)


def raw(text):
    return ("raw", text)


def close(reason):
    return ("close", 1000, reason)


def normalise(frame):
    """A recorded frame in the form the tables use."""
    if isinstance(frame, tuple):
        return frame
    if isinstance(frame, str):
        try:
            value = json.loads(frame)
        except ValueError:
            return raw(frame)
        if isinstance(value, dict):
            return value
        return raw(frame)
    return ("bytes", frame)


def hi(pid, **keys):
    frame = {"stype": "hi~", "message": "Say hi~ from client(%d)" % pid}
    frame.update(keys)
    return frame


LONG = "toall;" + "x" * 2000
TO_NOTICE = "未发送：请写成 to:昵称;内容，昵称至少2字节。\r\n"
ROOM_NOTICE = "未发送：房间名须为1到64字节，请写成 enter:房间; leave:房间; room:房间;内容\r\n"
NOT_UTF8 = "含有非UTF-8字节，未发送：%s\r\n"
TOO_LONG_WORD = "命令过长（最多1023字节），已忽略。\r\n"
TOO_LONG_NICK = "昵称过长（最多1023字节），未加入。\r\n"

# name, arguments after the address, standard input, frames after the greeting,
# what is printed between the start-up text and the closing lines.
COMMAND_ROWS = [
    ("joinByArgument", ["ann"], "exit;\n",
     [{"stype": "join", "message": "ann"}, close("exit;")], ""),
    ("joinByCommand", [], "join:bob\nexit;\n",
     [{"stype": "join", "message": "bob"}, close("exit;")], ""),
    ("bareJoin", [], "join:\nexit;\n", [{"stype": "join", "message": ""}, close("exit;")], ""),
    ("getusersKeepsGreetingText", [], "getusers;x\nexit;\n",
     ["GETUSERS_AFTER_HI", close("exit;")], ""),
    ("chatTextRunsToTheLineEnd", [], "toall;good day  to you\nto:ab;hi there\r\nexit;\n",
     [{"stype": "toall", "message": "good day  to you"},
      {"stype": "to", "to": "ab", "message": "hi there"}, close("exit;")], ""),
    ("otherCommandsStayWords", [], "join:bob getusers; day\nexit;\n",
     [{"stype": "join", "message": "bob"}, {"stype": "getusers", "message": "bob"}, raw("day"),
      close("exit;")], ""),
    ("toRules", [], "to:ab;hi\nto:a;hi\nto:ab\nto:ab;\nto:ab;x;y\nexit;\n",
     [{"stype": "to", "to": "ab", "message": "hi"},
      {"stype": "to", "to": "ab", "message": ""},
      {"stype": "to", "to": "ab", "message": "x;y"}, close("exit;")], TO_NOTICE * 2),
    ("notUtf8IsReportedAndTheConnectionKept", [], b"toall;caf\xe9 ok\nbad\xff\ngetusers;\nexit;\n",
     ["GETUSERS_AFTER_HI", close("exit;")],
     NOT_UTF8 % "toall;caf\ufffd ok" + NOT_UTF8 % "bad\ufffd"),
    ("toKeyStaysForToallAndJoin", [], "to:ab;hi\ntoall;\njoin:\nexit;\n",
     [{"stype": "to", "to": "ab", "message": "hi"},
      {"stype": "toall", "to": "ab", "message": ""},
      {"stype": "join", "to": "ab", "message": ""}, close("exit;")], ""),
    ("roomCommands", ["ann"], "enter:大厅;\nroom:大厅;你好 all;\nrooms;\nleave:大厅;\nroom:x\nenter:\nexit;\n",
     [{"stype": "join", "message": "ann"},
      {"stype": "enter", "message": "ann", "room": "大厅"},
      {"stype": "toroom", "message": "你好 all;", "room": "大厅"},
      {"stype": "rooms", "message": "你好 all;", "room": "大厅"},
      {"stype": "leave", "message": "你好 all;", "room": "大厅"}, close("exit;")], ROOM_NOTICE * 2),
    ("helpPrintsAndSendsNothing", [], "help;\nexit;\n", [close("exit;")], HELP),
    ("helpWithoutSemicolonIsRaw", [], "help\nexit;\n", [raw("help"), close("exit;")], ""),
    ("chineseText", [], "toall;你好\nto:张三;早\nexit;\n",
     [{"stype": "toall", "message": "你好"},
      {"stype": "to", "to": "张三", "message": "早"}, close("exit;")], ""),
    ("exitWithTailIsTheReason", [], "exit;now\ntoall;never\n", [close("exit;now")], ""),
    ("endOfInputEndsLikeExit", [], "toall;x", [{"stype": "toall", "message": "x"}, close("")], ""),
    ("tooLongWordIsRefused", [], LONG + "\ngetusers;\nexit;\n",
     ["GETUSERS_AFTER_HI", close("exit;")], TOO_LONG_WORD),
    ("tooLongNicknameIsRefused", ["n" * 1024], "exit;\n", [close("exit;")], TOO_LONG_NICK),
    ("notUtf8NicknameIsRefused", [b"caf\xe9"], "exit;\n", [close("exit;")],
     "昵称含有非UTF-8字节，未加入：caf\ufffd\r\n"),
    ("longestNickname", ["n" * 1023], "exit;\n",
     [{"stype": "join", "message": "n" * 1023}, close("exit;")], ""),
    ("dashNicknameAfterDoubleDash", ["--", "-bob"], "exit;\n",
     [{"stype": "join", "message": "-bob"}, close("exit;")], ""),
]

# name, frames the server sends after the greeting, what the console prints for them.
E = "\ufffd"
PRINT_ROWS = [
    ("eachKind",
     [json.dumps({"stype": "Hi~", "fd": 5, "uuid": "u5", "message": "welcome"}),
      json.dumps({"stype": "onlineClients", "arrayUser": [
          {"fd": 5, "nickname": "ann", "uuid": "u5"}, {"fd": 6, "nickname": "张三", "uuid": "u6"}]}),
      json.dumps({"stype": "newjoin", "arrayUser": [{"fd": 7, "nickname": "bob", "uuid": "u7"}]}),
      json.dumps({"stype": "dropline", "arrayUser": [{"fd": 7, "nickname": "bob", "uuid": "u7"}]}),
      json.dumps({"stype": "message", "form": "ann", "fuuid": "u5", "ffd": 5, "message": "hi"})],
     "\n\nfd:5,uuid:u5\nwelcome\n"
     "\n\n在线用户：2个\n\tann[5:u5]\n\t张三[6:u6]\n"
     "\n\n客户上线：bob[7:u7] 。\n"
     "\n\n客户下线：bob[7:u7] 。\n"
     "\n\nann[u5]5 说：\nhi\n"),
    ("roomKinds",
     [json.dumps({"stype": "roomMembers", "room": "大厅", "arrayUser": [{"fd": 5, "nickname": "ann", "uuid": "u5"}]}),
      json.dumps({"stype": "roomjoin", "room": "大厅", "arrayUser": [{"fd": 7, "nickname": "bob", "uuid": "u7"}]}),
      json.dumps({"stype": "roommsg", "room": "大厅", "form": "bob", "fuuid": "u7", "ffd": 7, "message": "hi\x1b[2J"}),
      json.dumps({"stype": "message", "form": "bob", "fuuid": "u7", "ffd": 7, "message": "all", "scope": "all"}),
      json.dumps({"stype": "roomleave", "room": "大厅", "arrayUser": [{"fd": 7, "nickname": "bob", "uuid": "u7"}]}),
      json.dumps({"stype": "roomList", "arrayRoom": [{"room": "大厅", "members": 1}]})],
     "\n\n已进入房间“大厅”，成员：1个\n\tann[5:u5]\n"
     "\n\n房间“大厅”进入：bob[7:u7] 。\n"
     "\n\n房间“大厅” bob[u7]7 说：\nhi" + E + "[2J\n"
     "\n\nbob[u7]7 说：\nall\n"
     "\n\n房间“大厅”离开：bob[7:u7] 。\n"
     "\n\n房间：1个\n\t大厅（1人）\n"),
    ("oddFrames",
     ["", "not json", '{"message":"x"}', "[1,2]", '{"stype":"hi~"}', '{"stype":7}',
      b'{"stype":"message","form":"bin","message":"b"}', "[" * 5000],
     "无法解析数据！！！\n无法解析数据！！！\n"
     '\n\n未处理：\n{"stype":"hi~"}\n'
     "无法解析数据！！！\n"
     "\n\nbin[]0 说：\nb\n"),
    ("controlCharacters",
     [json.dumps({"stype": "message", "form": "ev\x1b]0;pwned\x07il", "fuuid": "u", "ffd": 1,
                  "message": "line\r\n\x1b[2Jfake\u009b"})],
     "\n\nev" + E + "]0;pwned" + E + "il[u]1 说：\nline" + E + "\n" + E + "[2Jfake" + E + "\n"),
    ("burstInOrder",
     [json.dumps({"stype": "message", "form": "ann", "fuuid": "u", "ffd": 1, "message": "m%04d" % i})
      for i in range(1000)],
     "".join("\n\nann[u]1 说：\nm%04d\n" % i for i in range(1000))),
]


def chat(i):
    return json.dumps({"stype": "message", "form": "ann", "fuuid": "u", "ffd": 1,
                       "message": "flood %06d" % i})


def chat_block(i):
    return "\n\nann[u]1 说：\nflood %06d\n" % i


class ThreadCounter:
    """Samples the Threads line of /proc/PID/status until stopped; keeps the highest."""

    def __init__(self, pid):
        self.highest = 0
        self._stop = threading.Event()
        self._path = "/proc/%d/status" % pid
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(0.005):
            try:
                with open(self._path) as f:
                    count = int(re.search(r"^Threads:\s*(\d+)", f.read(), re.M).group(1))
            except (OSError, AttributeError):
                return
            self.highest = max(self.highest, count)

    def stop(self):
        self._stop.set()
        self._thread.join(WAIT)
        return self.highest


# The console's threads: main, print worker, library, reconnection; a few spare.
MAX_THREADS = 8

# name, frames the server floods the console with, whether exit; is typed mid-flood.
FLOOD_ROWS = [
    ("thousand", 1000, False),
    ("twentyThousand", 20000, False),
    ("hundredThousand", 100000, False),
    ("exitMidFlood", 100000, True),
]

UNPRINTED = re.compile("\r\n退出：(\\d+)条消息未显示。\r\n$")


class RecordingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = RecordingServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def run_console(self, args, script=()):
        self.server.script = list(script)
        console = ConsoleProcess(CONSOLE, ["127.0.0.1:%d" % self.server.port] + list(args))
        self.addCleanup(console.kill)
        return console

    def next_connection(self):
        conn = self.server.connections.get(timeout=WAIT)
        self.assertTrue(conn.ended.wait(WAIT), "connection never ended")
        return conn

    def test_command_words(self):
        for name, args, stdin, frames, printed in COMMAND_ROWS:
            with self.subTest(name):
                console = self.run_console(args)
                console.send(stdin)
                console.close_stdin()
                self.assertEqual(console.wait_exit(), 0)
                conn = self.next_connection()
                got = [normalise(f) for f in conn.frames]
                pid = console.pid
                expected = [hi(pid)] + [hi(pid, stype="getusers") if f == "GETUSERS_AFTER_HI" else f
                                        for f in frames]
                self.assertEqual(got, expected)
                # Requests go out in jsoncpp's styled layout, one member per line.
                self.assertTrue(conn.frames[0].startswith("{\n") and conn.frames[0].endswith("\n}\n"))
                self.assertEqual(console.text(), startup_text(pid) + printed + CLOSE_LINE)

    def test_received_frames(self):
        for name, script, printed in PRINT_ROWS:
            with self.subTest(name):
                console = self.run_console([], script)
                start = console.wait_for(startup_text(console.pid))
                # The end of the last block marks the end; all of the text is compared below.
                console.wait_for(printed[-40:], start)
                console.send("exit;\n")
                self.assertEqual(console.wait_exit(), 0)
                self.next_connection()
                self.assertEqual(console.text(), startup_text(console.pid) + printed + CLOSE_LINE)

    def test_flood(self):
        for name, count, exit_mid_flood in FLOOD_ROWS:
            with self.subTest(name):
                console = self.run_console([], [chat(i) for i in range(count)])
                threads = ThreadCounter(console.pid)
                start = console.wait_for(startup_text(console.pid))
                if exit_mid_flood:
                    console.wait_for(chat_block(0), start)
                else:
                    console.wait_for(chat_block(count - 1), start, timeout=120)
                console.send("exit;\n")
                # Mid-flood the test's timeout is the only bound: no timing is asserted.
                self.assertEqual(console.wait_exit(), 0)
                self.assertLessEqual(threads.stop(), MAX_THREADS)
                self.next_connection()
                printed = console.output()[start:].decode("utf-8")
                self.assertTrue(printed.endswith(CLOSE_LINE), printed[-200:])
                printed = printed[:-len(CLOSE_LINE)]
                if not exit_mid_flood:
                    self.assertEqual(printed, "".join(chat_block(i) for i in range(count)))
                    continue
                # Whole blocks in order, then how many were not shown.
                gap = UNPRINTED.search(printed)
                shown = printed[:gap.start()] if gap else printed
                blocks = shown.count(" 说：")
                self.assertEqual(shown, "".join(chat_block(i) for i in range(blocks)))
                self.assertLess(blocks + (int(gap.group(1)) if gap else 0), count + 1)


MAKE_TEST_PKI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                             "make_test_pki.sh")


class TlsTest(unittest.TestCase):
    """wss:// addresses: the server's certificate is for "localhost", signed by a test CA."""

    @classmethod
    def setUpClass(cls):
        cls.pki = tempfile.TemporaryDirectory()
        subprocess.run(["/bin/sh", MAKE_TEST_PKI, cls.pki.name], check=True, timeout=WAIT)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(cls.pki.name, "server.pem"),
                                os.path.join(cls.pki.name, "server.key"))
        cls.server = RecordingServer(context)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.pki.cleanup()

    def test_verified_or_refused(self):
        ca = os.path.join(self.pki.name, "ca.pem")
        rows = [
            # name, address, trusted CA file ("" is the system's store), connects
            ("testCa", "wss://localhost:%d", ca, True),
            ("systemStoreOnly", "wss://localhost:%d", "", False),
            ("wrongHostName", "wss://127.0.0.1:%d", ca, False),
        ]
        for name, address, ca_file, connects in rows:
            with self.subTest(name):
                console = ConsoleProcess(CONSOLE, [address % self.server.port],
                                         env={"MIVO_CA_FILE": ca_file})
                self.addCleanup(console.kill)
                if not connects:
                    self.assertEqual(console.wait_exit(), 255)
                    self.assertEqual(console.text(),
                                     startup_text(console.pid) + "client_init failed !\r\n")
                    continue
                console.send("exit;\n")
                self.assertEqual(console.wait_exit(), 0)
                conn = self.server.connections.get(timeout=WAIT)
                self.assertTrue(conn.ended.wait(WAIT), "connection never ended")
                self.assertEqual([normalise(f) for f in conn.frames], [hi(console.pid), close("exit;")])
                self.assertEqual(console.text(), startup_text(console.pid) + CLOSE_LINE)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--console", required=True)
    args, rest = parser.parse_known_args()
    CONSOLE = args.console
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
