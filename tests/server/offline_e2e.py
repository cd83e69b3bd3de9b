"""Texts kept for accounts that are away, end to end through the real program.

usage: offline_e2e.py PATH_TO_CHAT_SERVER PATH_TO_CHAT_PASSWD [TEST_NAME ...]

Every wait is bounded; a missing answer fails the test, it never hangs it.
"""

import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accounts_e2e  # noqa: E402
from accounts_e2e import accounts, join  # noqa: E402
from server_e2e import Server, expect_nothing_pending, receive, request, run  # noqa: E402

TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


async def test_kept_across_a_restart_and_delivered_once(program):
    with tempfile.TemporaryDirectory() as directory:
        path = accounts(directory, alice="alicepw", bob="bobpw")
        store = os.path.join(directory, "offline.db")
        args = ("--password-file", path, "--store", store)
        with Server(program, *args) as server:
            bob, _ = await join(server, "bob", "bobpw")
            # (request, ack) in the order sent
            rows = [
                (dict(to="alice", message="one", id="m1"), {"count": 0, "stored": 1}),
                (dict(to="alice", message="two", id="m2"), {"count": 0, "stored": 1}),
                # A retry is answered the same and kept once.
                (dict(to="alice", message="two", id="m2"), {"count": 0, "stored": 1}),
                (dict(to="carol", message="nobody", id="m3"), {"count": 0}),
            ]
            for keys, ack in rows:
                await bob.send(request("to", **keys))
                answer = await receive(bob)
                assert answer == dict(stype="ack", id=keys["id"], **ack), (keys, answer)
            # An unverified sender's text is not kept.
            guest, _ = await join(server, "guest")
            await guest.send(request("to", to="alice", message="from a guest", id=1))
            assert await receive(guest) == {"stype": "ack", "id": 1, "count": 0}
        server.stop()

        # What was acknowledged as kept outlives the server.
        with Server(program, *args) as server:
            ws, first = await join(server, "alice", "alicepw", then_list=False)
            got = [first, await receive(ws)]
            assert [(m["stype"], m["form"], m["message"], m["id"]) for m in got] == [
                ("message", "bob", "one", "m1"), ("message", "bob", "two", "m2")], got
            assert all(TIME.match(m["time"]) for m in got), got
            await expect_nothing_pending(ws)
            await ws.close()
            # Delivered: not again at the next join.
            again, answer = await join(server, "alice", "alicepw")
            assert answer["stype"] == "onlineClients", answer
            await expect_nothing_pending(again)


async def test_to_a_session_that_left(program):
    with tempfile.TemporaryDirectory() as directory:
        path = accounts(directory, alice="alicepw", bob="bobpw")
        args = ("--password-file", path, "--store", os.path.join(directory, "offline.db"))
        with Server(program, *args) as server:
            alice, _ = await join(server, "alice", "alicepw")
            await alice.send(request("hi~"))
            uuid = (await receive(alice))["uuid"]
            bob, _ = await join(server, "bob", "bobpw")
            await alice.close()
            while (await receive(bob))["stype"] != "dropline":
                pass
            await bob.send(request("toUUID", toUUID=uuid, message="after you left", id=7))
            assert await receive(bob) == {"stype": "ack", "id": 7, "count": 0, "stored": 1}
            back, first = await join(server, "alice", "alicepw", then_list=False)
            assert first["message"] == "after you left" and first["id"] == 7, first


async def test_live_text_waits_behind_a_long_delivery(program):
    """More kept texts than the sockets between can hold: alice reads nothing
    until dave arrived and bob's live text to her was taken, so her delivery is
    still under way then; she gets every kept text once, in order, and then
    what came meanwhile, in order."""
    count, filler = 4000, "x" * 4000
    with tempfile.TemporaryDirectory() as directory:
        path = accounts(directory, alice="alicepw", bob="bobpw")
        args = ("--password-file", path, "--store", os.path.join(directory, "offline.db"),
                "--rate-limit", "1000000,1000000", "--offline-max-bytes", "100000000")
        with Server(program, *args) as server:
            bob, _ = await join(server, "bob", "bobpw")
            for n in range(count):
                await bob.send(request("to", to="alice", message="%d %s" % (n, filler), id=n))
            for n in range(count):
                assert await receive(bob) == {"stype": "ack", "id": n, "count": 0, "stored": 1}
            # Joins without reading on: the first kept text is its answer.
            alice, first = await join(server, "alice", "alicepw", then_list=False)
            while (note := await receive(bob))["stype"] != "newjoin":
                pass
            # Someone arrives meanwhile: that notice waits too (a user list she
            # asked for meanwhile must not come after newer notices).
            dave, _ = await join(server, "dave")
            while (note := await receive(bob))["arrayUser"][0]["nickname"] != "dave":
                pass
            await bob.send(request("to", to="alice", message="live", id="live"))
            assert await receive(bob) == {"stype": "ack", "id": "live", "count": 1}
            got = [first["id"]]
            message = await receive(alice)
            while message["stype"] == "message" and "time" in message:
                got.append(message["id"])
                message = await receive(alice)
            assert got == list(range(count)), (len(got), got[:3], got[-3:])
            assert message["stype"] == "newjoin" and message["arrayUser"][0]["nickname"] == "dave", message
            message = await receive(alice)
            assert message["message"] == "live" and "time" not in message, message


TESTS = [test_kept_across_a_restart_and_delivered_once, test_to_a_session_that_left,
         test_live_text_waits_behind_a_long_delivery]

if __name__ == "__main__":
    accounts_e2e.PASSWD = sys.argv.pop(2)
    sys.exit(run(TESTS, sys.argv))
