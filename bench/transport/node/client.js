// Reference client for the transport benchmark, on the npm package `ws`.
// Usage: node client.js PORT pipelined|roundtrip SIZE COUNT
//   pipelined: sends COUNT texts of SIZE bytes back to back and counts the echoes;
//   roundtrip: sends the next text from the handler of each echo.
// Prints one line: "<seconds> <cpu seconds> <echoes received>".
'use strict';
const WebSocket = require('ws');

const [port, mode, sizeText, countText] = process.argv.slice(2);
const size = Number(sizeText);
const count = Number(countText);
const message = 'b'.repeat(size);
const ws = new WebSocket(`ws://127.0.0.1:${port}/echo`, { perMessageDeflate: false });

ws.on('open', () => {
  const start = process.hrtime.bigint();
  const cpuStart = process.cpuUsage();
  let received = 0;
  const done = () => {
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    const cpu = process.cpuUsage(cpuStart);
    process.stdout.write(`${seconds} ${(cpu.user + cpu.system) / 1e6} ${received}\n`);
    ws.close();
  };
  ws.on('message', () => {
    if (++received === count)
      done();
    else if (mode === 'roundtrip')
      ws.send(message);
  });
  if (mode === 'pipelined') {
    for (let i = 0; i < count; ++i)
      ws.send(message);
  } else {
    ws.send(message);
  }
});
ws.on('error', (e) => {
  process.stderr.write(`node client: ${e.message}\n`);
  process.exit(1);
});
