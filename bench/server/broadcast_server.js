// A reference broadcast server on Node `ws`, speaking the chat's hi~/join/
// toall/getusers, for the chat_server benchmark. Run: node broadcast_server.js [PORT]
// (needs `npm install ws` in this folder). Prints "listening on 127.0.0.1:PORT".
'use strict';
const { WebSocketServer } = require('ws');

const wss = new WebSocketServer({ host: '127.0.0.1', port: Number(process.argv[2] || 0), perMessageDeflate: false });
const online = new Map(); // socket -> user
let lastFd = 0;

const entry = (u) => ({ fd: u.fd, nickname: u.nickname, uuid: u.uuid });
const text = (v) => (typeof v === 'string' ? v : '');

function broadcast(from, message) {
  // Serialised once, as a broadcast server does.
  const data = Buffer.from(JSON.stringify(message));
  for (const socket of online.keys()) {
    if (socket !== from) socket.send(data, { binary: false });
  }
}

wss.on('listening', () => console.log('listening on 127.0.0.1:' + wss.address().port));
wss.on('connection', (socket) => {
  const me = { fd: ++lastFd, uuid: 'node-' + lastFd, nickname: '' };
  socket.on('message', (data) => {
    let m;
    try { m = JSON.parse(data); } catch (e) { return; }
    if (m === null || typeof m !== 'object') return;
    switch (m.stype) {
      case 'hi~':
        socket.send(JSON.stringify({ stype: 'Hi~', fd: me.fd, uuid: me.uuid, message: 'welcome' }));
        break;
      case 'join':
        me.nickname = text(m.message);
        online.set(socket, me);
        break;
      case 'getusers': {
        const users = [];
        for (const [other, user] of online) if (other !== socket) users.push(entry(user));
        socket.send(JSON.stringify({ stype: 'onlineClients', arrayUser: users }));
        break;
      }
      case 'toall':
        if (online.has(socket))
          broadcast(socket, { stype: 'message', form: me.nickname, fuuid: me.uuid, ffd: me.fd, message: text(m.message) });
        break;
    }
  });
  socket.on('close', () => online.delete(socket));
});
