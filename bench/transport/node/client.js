// Reference client for the transport benchmark, on the npm package `ws`.
// Usage: node client.js PORT roundtrip|oneway COUNT
// Prints one line: "<seconds> <count>" (count: messages the peer confirmed).
'use strict';
const WebSocket = require('ws');

const [port, mode, countText] = process.argv.slice(2);
const count = Number(countText);
const message = 'b'.repeat(100);
const ws = new WebSocket(`ws://127.0.0.1:${port}/${mode === 'oneway' ? 'sink' : 'echo'}`,
                         { perMessageDeflate: false });

ws.on('open', () => {
  const start = process.hrtime.bigint();
  const done = (confirmed) => {
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    process.stdout.write(`${seconds} ${confirmed}\n`);
    ws.close();
  };
  if (mode === 'oneway') {
    ws.on('message', (data) => done(Number(data.toString())));
    for (let i = 0; i < count; ++i)
      ws.send(message);
    ws.send('sync');
  } else {
    let left = count;
    ws.on('message', () => {
      if (--left === 0)
        done(count);
      else
        ws.send(message);
    });
    ws.send(message);
  }
});
ws.on('error', (e) => {
  process.stderr.write(`node client: ${e.message}\n`);
  process.exit(1);
});
