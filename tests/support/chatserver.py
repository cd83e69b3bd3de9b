"""chat_server on a free port for one test.

    with ChatServer(program, "--quiet") as server:
        ... server.port, server.address, server.url ...

Started with --port 0 (or the port given, to restart one on the same port)
and the given options; the port is read from its
"listening on HOST:PORT" line within WAIT seconds. Standard error goes to a
temporary file (stderr()). Leaving the with-block kills the server; stop()
ends it with SIGTERM first, as a user would.
"""
import re
import signal
import subprocess
import tempfile
import threading

from testtime import scaled

WAIT = scaled(15)  # seconds; only keeps a broken run from hanging

LISTENING = re.compile(rb"^listening on (\S+):(\d+)\s*$")


class ChatServer:
    def __init__(self, program, *args, port=0, preexec_fn=None, env=None):
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen([program, "--port", str(port), *args],
                                        stdout=subprocess.PIPE, stderr=self.log, preexec_fn=preexec_fn, env=env)
        line = []
        reader = threading.Thread(target=lambda: line.append(self.process.stdout.readline()),
                                  daemon=True)
        reader.start()
        reader.join(WAIT)
        match = LISTENING.match(line[0] if line else b"")
        if not match:
            self.stop()
            raise AssertionError("chat_server did not report its address: %r" % line)
        self.port = int(match.group(2))
        self.address = "127.0.0.1:%d" % self.port
        self.url = "ws://127.0.0.1:%d/null" % self.port

    def stderr(self):
        self.log.seek(0)
        return self.log.read()

    def wait(self, timeout=WAIT):
        """The exit status; raises subprocess.TimeoutExpired if it does not end in time."""
        return self.process.wait(timeout)

    def stop(self):
        """SIGTERM, then a kill if it does not end within WAIT."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(WAIT)
            except subprocess.TimeoutExpired:
                pass
        self.kill()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(WAIT)
        self.process.stdout.close()
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
