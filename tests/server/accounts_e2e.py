"""Accounts end to end: chat_passwd writes the file, chat_server reads it.

usage: accounts_e2e.py PATH_TO_CHAT_SERVER PATH_TO_CHAT_PASSWD [TEST_NAME ...]

Every wait is bounded; a missing answer fails the test, it never hangs it.
"""

import asyncio
import os
import signal
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e import Server, WAIT, expect_nothing_pending, greet, receive, request, run  # noqa: E402

PASSWD = None  # set from the command line


def passwd(*args, stdin="secret\n"):
    return subprocess.run([PASSWD, *args], input=stdin.encode(), capture_output=True, timeout=WAIT)


def accounts(directory, **users):
    """A file made with chat_passwd holding `users` (name=password)."""
    path = os.path.join(directory, "accounts")
    first = True
    for name, password in users.items():
        result = passwd(*(["-c"] if first else []), path, name, stdin=password + "\n")
        assert result.returncode == 0, result.stderr
        first = False
    return path


async def join(server, nickname, password=None, then_list=True):
    """Joins; returns the connection and the first answer (after a getusers sent right behind)."""
    ws = await server.connect()
    await greet(ws)
    keys = {"message": nickname}
    if password is not None:
        keys["password"] = password
    await ws.send(request("join", **keys))
    if then_list:
        await ws.send(request("getusers"))
    return ws, await receive(ws)


# --- chat_passwd --------------------------------------------------------------

async def test_passwd_rows(program):
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "accounts")
        rows = [
            # (arguments, stdin, exit status, names in the file afterwards)
            (["pw", "alice"], "x\n", 1, None),                  # no file and no -c
            (["-c", "pw", "alice"], "first\n", 0, ["alice"]),    # create
            (["-c", "pw", "bob"], "x\n", 1, ["alice"]),          # -c never replaces a file
            (["pw", "bob"], "bobs\r\n", 0, ["alice", "bob"]),    # add
            (["pw", "alice"], "second\n", 0, ["alice", "bob"]),  # change
            (["pw", "carol", "hunter2"], "", 2, ["alice", "bob"]),   # password as an argument: refused
            (["pw", "carol"], "", 1, ["alice", "bob"]),          # nothing on standard input
            (["pw", "#carol"], "x\n", 2, ["alice", "bob"]),      # would read as a comment
            (["-D", "pw", "zed"], "", 1, ["alice", "bob"]),      # delete someone not there
            (["-D", "pw", "bob"], "", 0, ["alice"]),             # delete
            (["--version"], "", 0, ["alice"]),                   # says its version, touches nothing
            (["--bogus", "pw", "alice"], "x\n", 2, ["alice"]),   # unknown option: usage error
        ]
        hashes = []
        for args, stdin, status, names in rows:
            args = [path if a == "pw" else a for a in args]
            result = passwd(*args, stdin=stdin)
            assert result.returncode == status, (args, result.returncode, result.stderr)
            assert b"hunter2" not in result.stdout + result.stderr, "the password was echoed"
            if names is None:
                assert not os.path.exists(path)
                continue
            with open(path) as f:
                lines = f.read().splitlines()
            assert [line.rsplit(":", 1)[0] for line in lines] == names, (args, lines)
            assert all(line.rsplit(":", 1)[1].startswith("$argon2id$") for line in lines), lines
            assert "hunter2" not in open(path).read()
            assert stat.S_IMODE(os.stat(path).st_mode) == 0o600, oct(os.stat(path).st_mode)
            hashes.append(lines[0])
        assert hashes[0] != hashes[3], "alice's change did not change her line"
        assert sorted(os.listdir(directory)) == ["accounts"], "a temporary file was left behind"

        # The file the server reads: the changed password works, the old one no longer.
        with Server(program, "--password-file", path) as server:
            _, answer = await join(server, "alice", "first")
            assert answer["stype"] == "refused", answer
            _, answer = await join(server, "alice", "second")
            assert answer == {"stype": "onlineClients", "arrayUser": []}, answer


def passwd_on_terminal(args, answers):
    """chat_passwd on a pseudo-terminal, typing `answers` at its prompts; (status, all it showed)."""
    import pty
    import select
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(PASSWD, [PASSWD, *args])
    shown = b""
    pending = list(answers)
    deadline = WAIT
    while True:
        ready, _, _ = select.select([fd], [], [], deadline)
        if not ready:
            os.kill(pid, signal.SIGKILL)
            break
        try:
            chunk = os.read(fd, 1024)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        if pending and shown.endswith(b": "):
            os.write(fd, pending.pop(0).encode() + b"\n")
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), shown


async def test_passwd_on_a_terminal(program):
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "accounts")
        status, shown = passwd_on_terminal(["-c", path, "alice"], ["typed twice", "typed twice"])
        assert status == 0, shown
        assert shown.count(b"Password") == 2, shown
        assert b"typed" not in shown, "the password was echoed: %r" % shown
        status, shown = passwd_on_terminal([path, "alice"], ["one", "another"])
        assert status == 1 and b"differ" in shown, shown
        with Server(program, "--password-file", path) as server:
            _, answer = await join(server, "alice", "typed twice")
            assert answer["stype"] == "onlineClients", answer


# --- joins --------------------------------------------------------------------

async def test_join_rows(program):
    with tempfile.TemporaryDirectory() as directory:
        path = accounts(directory, alice="wonderland")
        rows = [
            # (server options, nickname, password, reason of the refusal or None)
            ([], "alice", "wonderland", None),
            ([], "alice", "looking glass", "password"),
            ([], "alice", None, "password"),
            ([], "alice", 42, None),                   # not text: the join is ignored, no answer
            ([], "bob", None, None),
            ([], "bob", "anything", None),
            (["--accounts-only"], "bob", None, "accounts_only"),
            (["--accounts-only"], "alice", "wonderland", None),
            (["--loopback-is-remote"], "alice", "wonderland", "tls_required"),
            (["--loopback-is-remote"], "bob", "anything", "tls_required"),
            (["--loopback-is-remote"], "bob", None, None),
            (["--loopback-is-remote", "--allow-plain-passwords"], "alice", "wonderland", None),
        ]
        for options, nickname, password, reason in rows:
            with Server(program, "--password-file", path, *options) as server:
                # Under --accounts-only the one watching needs an account too.
                watcher_name, watcher_password = ("alice", "wonderland") if "--accounts-only" in options \
                    else ("watcher", None)
                watcher, answer = await join(server, watcher_name, watcher_password)
                assert answer["stype"] == "onlineClients", answer
                ws, answer = await join(server, nickname, password)
                row = (options, nickname, password)
                if reason is not None:
                    assert answer["stype"] == "refused" and answer["reason"] == reason, (row, answer)
                    assert isinstance(answer["message"], str) and answer["message"], answer
                    # Still not joined: sees nobody, was announced to nobody.
                    await ws.send(request("getusers"))
                    assert await receive(ws) == {"stype": "onlineClients", "arrayUser": []}, row
                    await expect_nothing_pending(watcher)
                    continue
                if password == 42:
                    assert answer == {"stype": "onlineClients", "arrayUser": []}, (row, answer)
                    continue
                # The list asked right behind the join already counts the joiner in.
                assert [u["nickname"] for u in answer["arrayUser"]] == [watcher_name], (row, answer)
                verified = nickname == "alice"
                note = await receive(watcher)
                assert note["stype"] == "newjoin", note
                assert note["arrayUser"][0].get("verified", False) == verified, (row, note)
                await ws.send(request("toall", message="hi"))
                message = await receive(watcher)
                assert message.get("verified", False) == verified, (row, message)
                assert "wonderland" not in server.stderr().decode(errors="replace"), "password logged"


async def test_verified_users_share_their_name_impostors_do_not(program):
    with tempfile.TemporaryDirectory() as directory:
        path = accounts(directory, alice="wonderland")
        with Server(program, "--password-file", path) as server:
            bob, _ = await join(server, "bob")
            first, _ = await join(server, "alice", "wonderland")
            assert (await receive(bob))["stype"] == "newjoin"
            # The account's second session is the same person, on another device.
            second, answer = await join(server, "alice", "wonderland")
            assert [u["nickname"] for u in answer["arrayUser"]] == ["bob", "alice"], answer
            assert all(u.get("verified") for u in answer["arrayUser"] if u["nickname"] == "alice"), answer
            assert (await receive(bob))["arrayUser"][0]["verified"] is True
            assert (await receive(first))["stype"] == "newjoin"
            impostor, answer = await join(server, "alice", "guess", then_list=False)
            assert answer["reason"] == "password", answer
            await bob.send(request("to", to="alice", message="for alice"))
            for ws in (first, second):
                assert (await receive(ws))["message"] == "for alice"
            await expect_nothing_pending(impostor)
            # Free names stay as they were: two "bob"s are two users.
            other_bob, answer = await join(server, "bob")
            assert answer["stype"] == "onlineClients", answer


async def eventually_refused(server, nickname):
    """Joins again and again until the server refuses the name; the last answer."""
    deadline = asyncio.get_running_loop().time() + WAIT
    while True:
        ws, answer = await join(server, nickname)
        await ws.close()
        if answer["stype"] == "refused" or asyncio.get_running_loop().time() > deadline:
            return answer
        await asyncio.sleep(0.02)


async def test_reload_on_hangup(program):
    with tempfile.TemporaryDirectory() as directory:
        path = accounts(directory, alice="wonderland")
        # Looked at hourly: only the signal can make it read the file again.
        with Server(program, "--password-file", path, "--password-poll-ms", "3600000") as server:
            _, answer = await join(server, "carol")
            assert answer["stype"] == "onlineClients", answer
            assert passwd(path, "carol", stdin="c4rol\n").returncode == 0
            server.process.send_signal(signal.SIGHUP)
            answer = await eventually_refused(server, "carol")
            assert answer["reason"] == "password", answer
            _, answer = await join(server, "carol", "c4rol")
            assert answer["stype"] == "onlineClients", answer


async def test_reload_on_change(program):
    with tempfile.TemporaryDirectory() as directory:
        path = accounts(directory, alice="wonderland")
        with Server(program, "--password-file", path, "--password-poll-ms", "20") as server:
            assert passwd(path, "dave", stdin="d4ve\n").returncode == 0
            answer = await eventually_refused(server, "dave")
            assert answer["reason"] == "password", answer
            # A broken line is reported with its number and skipped; the rest still holds.
            with open(path, "a") as f:
                f.write("erin has no hash\n")
            deadline = asyncio.get_running_loop().time() + WAIT
            while b"line 3" not in server.stderr() and asyncio.get_running_loop().time() < deadline:
                await asyncio.sleep(0.02)
            assert b"line 3: no ':'" in server.stderr(), server.stderr()
            _, answer = await join(server, "alice")
            assert answer["reason"] == "password", answer
            _, answer = await join(server, "dave", "d4ve")
            assert answer["stype"] == "onlineClients", answer


async def test_missing_file_stops_the_start(program):
    with tempfile.TemporaryDirectory() as directory:
        result = subprocess.run([program, "--port", "0", "--password-file", os.path.join(directory, "none")],
                                capture_output=True, timeout=WAIT)
        assert result.returncode == 1, result
        assert b"listening on" not in result.stdout
        assert b"none" in result.stderr, result.stderr


async def test_failures_are_slowed_and_logged(program):
    with tempfile.TemporaryDirectory() as directory:
        path = accounts(directory, alice="wonderland")
        with Server(program, "--password-file", path) as server:
            for attempt in range(3):
                _, answer = await join(server, "alice", "guess %d" % attempt, then_list=False)
                assert answer["reason"] == "password", answer
            log = server.stderr().decode(errors="replace")
            assert "(3 in a row); next attempt waits 1000 ms" in log, log
            assert "guess" not in log, "password logged"
            # The owner still gets in (after the wait), and that clears the record.
            _, answer = await join(server, "alice", "wonderland")
            assert answer["stype"] == "onlineClients", answer


TESTS = [value for name, value in sorted(globals().items()) if name.startswith("test_")]

if __name__ == "__main__":
    PASSWD = sys.argv.pop(2)
    sys.exit(run(TESTS, sys.argv))
