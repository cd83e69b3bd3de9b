// A reference broadcast server on Node `ws`, speaking the chat's hi~/join/
// toall/getusers with merged newjoin/dropline notices, for the chat_server benchmark. Run: node broadcast_server.js [PORT]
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

// Users who joined or left, collected for 10 ms and told to everyone online in
// one "dropline" and one "newjoin" frame each, serialised once, as chat_server
// merges its notices.
let joined = [];
let left = [];
let noticeTimer = null;
function notice(list, user) {
  list.push(entry(user));
  if (noticeTimer === null) noticeTimer = setTimeout(handOver, 10);
}
function handOver() {
  noticeTimer = null;
  for (const [kind, list] of [['dropline', left], ['newjoin', joined]]) {
    if (list.length === 0) continue;
    const data = Buffer.from(JSON.stringify({ stype: kind, arrayUser: list }));
    for (const socket of online.keys()) socket.send(data, { binary: false });
  }
  joined = [];
  left = [];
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
        notice(joined, me);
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
  socket.on('close', () => {
    if (online.delete(socket)) notice(left, me);
  });
});
