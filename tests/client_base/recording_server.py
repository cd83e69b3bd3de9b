"""WebSocket peer for the client bridge tests, on the websockets package.

Prints "PORT <n>" once listening and "OPEN" per connection, then for every
message it receives one line "RECV <json>", where <json> is the JSON string
of the received text. Two messages are commands rather than records:
  "say:<text>"  send <text> back as a text message (after recording it)
  "bye"         close the connection with code 1000
Every ended connection prints "CLOSED".
"""
import asyncio
import json
import sys

import websockets


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def handler(ws, path=None):
    say("OPEN")
    try:
        async for message in ws:
            if isinstance(message, bytes):
                message = message.decode("utf-8", "replace")
            say("RECV " + json.dumps(message))
            if message.startswith("say:"):
                await ws.send(message[4:])
            elif message == "bye":
                await ws.close(1000, "bye")
    except websockets.ConnectionClosed:
        pass
    say("CLOSED")


async def main():
    async with websockets.serve(handler, "127.0.0.1", 0, ping_interval=None) as server:
        say("PORT %d" % server.sockets[0].getsockname()[1])
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
