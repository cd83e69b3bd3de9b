"""WebSocket peer for the libwebsocket tests, on the websockets package.

Listens on 127.0.0.1, or on the address given as the first argument; with
"--tls CERT KEY" it speaks TLS (wss) with that certificate chain and key and
prints "SNI <name>" ("-" for none) for every TLS handshake.
Prints "PORT <n>" once listening, then one line per event. The request path
picks the behaviour:
  /echo        echo every message back with its kind
  /fragments   send a fragmented text and a fragmented binary message, then echo
  /big         send a 1 MiB text message, then echo
  /empty       send an empty text message, then "after", then echo
  /close       on the first message, close with 4000 "bye"
  /reset       on the first message, reset the TCP connection
  /ping        ping the client and report the pong
  /extensions  send the names of the negotiated extensions ("-" for none), then echo
Every ended connection prints "CLOSED <path> <code> <reason>".
"""
import asyncio
import socket
import ssl
import struct
import sys

import websockets


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def echo(ws):
    async for message in ws:
        await ws.send(message)


async def handler(ws, path):
    try:
        if path == "/fragments":
            await ws.send(["frag1-", "frag2-", "frag3"])
            await ws.send([b"\x00\x01", b"", b"\x02"])
            await echo(ws)
        elif path == "/big":
            await ws.send("x" * (1024 * 1024))
            await echo(ws)
        elif path == "/empty":
            await ws.send("")
            await ws.send("after")
            await echo(ws)
        elif path == "/close":
            await ws.recv()
            await ws.close(4000, "bye")
        elif path == "/reset":
            await ws.recv()
            sock = ws.transport.get_extra_info("socket")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            ws.transport.abort()
        elif path == "/extensions":
            await ws.send(",".join(e.name for e in ws.extensions) or "-")
            await echo(ws)
        elif path == "/ping":
            waiter = await ws.ping(b"abc")
            await waiter
            say("PONG")
            await echo(ws)
        else:
            await echo(ws)
    except websockets.ConnectionClosed:
        pass
    await ws.wait_closed()
    say("CLOSED %s %s %s" % (path, ws.close_code, ws.close_reason or "-"))


async def main():
    args = sys.argv[1:]
    tls = None
    if "--tls" in args:
        at = args.index("--tls")
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args[at + 1], args[at + 2])
        tls.sni_callback = lambda sock, name, ctx: say("SNI %s" % (name or "-"))
        del args[at:at + 3]
    host = args[0] if args else "127.0.0.1"
    async with websockets.serve(handler, host, 0, max_size=64 * 1024 * 1024,
                                ping_interval=None, ssl=tls) as server:
        port = server.sockets[0].getsockname()[1]
        say("PORT %d" % port)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
