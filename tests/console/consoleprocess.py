"""Runs one chat_console with piped standard input and collects its output.

Every wait is bounded; a wait that runs out fails the test with what was seen.
"""
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testtime import scaled  # noqa: E402

WAIT = scaled(20.0)  # seconds; generous, only to keep a broken run from hanging


class ConsoleProcess:
    def __init__(self, binary, args, env=None):
        self.proc = subprocess.Popen([binary] + list(args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=None if env is None else dict(os.environ, **env))
        self._out = bytearray()
        self._lock = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    @property
    def pid(self):
        return self.proc.pid

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(65536)
            with self._lock:
                if not chunk:
                    self._closed = True
                    self._lock.notify_all()
                    return
                self._out += chunk
                self._lock.notify_all()

    def output(self):
        with self._lock:
            return bytes(self._out)

    def text(self):
        return self.output().decode("utf-8", "replace")

    def wait_for(self, needle, start=0, timeout=WAIT):
        """Waits until needle (str or bytes) appears at or after byte offset start."""
        if isinstance(needle, str):
            needle = needle.encode("utf-8")
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                at = self._out.find(needle, start)
                if at >= 0:
                    return at + len(needle)
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and getattr(self, "_closed", False):
                    raise AssertionError("never printed %r; output was:\n%s"
                                         % (needle, bytes(self._out).decode("utf-8", "replace")))
                self._lock.wait(min(left, 0.5))

    def send(self, text):
        self.proc.stdin.write(text.encode("utf-8") if isinstance(text, str) else text)
        self.proc.stdin.flush()

    def close_stdin(self):
        self.proc.stdin.close()

    def wait_exit(self, timeout=WAIT):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("chat_console did not end; output was:\n" + self.text())
        self._reader.join(timeout)
        return code

    def kill(self):
        """Cleanup: ends the process if it still runs and closes the pipes."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(WAIT)
        self._reader.join(WAIT)
        for pipe in (self.proc.stdin, self.proc.stdout):
            try:
                pipe.close()
            except OSError:
                pass


def startup_text(pid, address_given=True):
    """Everything chat_console prints before it connects."""
    notice = "" if address_given else "未输入服务器地址，自动使用127.0.0.1。\r\n"
    return (notice
            + "\r\n========== client(%d) start ! ==========\r\n\r\n" % pid
            + HELP)


HELP = ("\r\n输入：\r\n"
        "\thelp;\t显示帮助。\r\n"
        "\tjoin:昵称\t以当前名称登入。\r\n"
        "\ttoall;内容\t向所有在线用户发送。\r\n"
        "\tto:昵称;内容\t特定发送。\r\n"
        "\tgetusers;\t获取在线用户。\r\n"
        "\tenter:房间;\t进入房间（没有就新建）。\r\n"
        "\tleave:房间;\t离开房间。\r\n"
        "\troom:房间;内容\t在房间里发送。\r\n"
        "\trooms;\t列出房间和人数。\r\n"
        "\texit;\t退出。\r\n")

CLOSE_LINE = "client close !\r\n"


def closed_notice(fd):
    return "服务器已关闭！！！！%d\r\n" % fd


