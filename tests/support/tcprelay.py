"""A TCP relay on a free loopback port that a test can cut and restore.

    with TcpRelay(target_port) as relay:
        ... connect to relay.port ...
        relay.cut()      # closes every relayed connection; new ones are closed at once
        relay.freeze()   # or: keeps connections open but lets nothing through (a silent partition)
        relay.restore()  # relays again

It runs its own event loop in a thread, so it keeps relaying while the test's
own code blocks (a program starting up, a synchronous wait).
"""
import asyncio
import threading

WAIT = 15  # seconds; only keeps a broken run from hanging
CHUNK = 64 * 1024


class TcpRelay:
    def __init__(self, target_port, target_host="127.0.0.1"):
        self.target = (target_host, target_port)
        self.open = True
        self.frozen = False
        self.pairs = set()
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.server = self.call(asyncio.start_server(self.accept, "127.0.0.1", 0))
        self.port = self.server.sockets[0].getsockname()[1]

    def call(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(WAIT)

    async def accept(self, reader, writer):
        if not self.open or self.frozen:
            writer.transport.abort()
            return
        try:
            upstream_reader, upstream_writer = await asyncio.open_connection(*self.target)
        except OSError:
            writer.transport.abort()
            return
        if not self.open or self.frozen:  # cut while the upstream connection was being made
            writer.transport.abort()
            upstream_writer.transport.abort()
            return
        pair = (writer, upstream_writer)
        self.pairs.add(pair)
        try:
            await asyncio.gather(self.pump(reader, upstream_writer), self.pump(upstream_reader, writer))
        finally:
            self.pairs.discard(pair)
            for side in pair:
                side.transport.abort()

    async def pump(self, reader, writer):
        try:
            while True:
                data = await reader.read(CHUNK)
                if not data:
                    break
                if self.frozen:
                    continue
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.transport.abort()

    async def _cut(self):
        self.open = False
        for pair in list(self.pairs):
            for side in pair:
                side.transport.abort()

    async def _freeze(self):
        self.frozen = True

    async def _restore(self):
        if self.frozen:  # what was swallowed broke those streams
            await self._cut()
        self.frozen = False
        self.open = True

    def cut(self):
        """Closes the relayed connections at both ends; later ones are closed on arrival."""
        self.call(self._cut())

    def freeze(self):
        """Lets nothing through either way while the connections stay open."""
        self.call(self._freeze())

    def restore(self):
        self.call(self._restore())

    def close(self):
        self.cut()
        self.server.close()
        self.call(self.server.wait_closed())
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(WAIT)
        self.loop.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
