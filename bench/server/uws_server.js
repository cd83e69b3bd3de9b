// A reference broadcast server on uWebSockets (npm `@trufflesuite/uws-js-unofficial`),
// speaking the chat's hi~/join/toall/getusers with merged newjoin/dropline notices,
// for the chat_server benchmark; fan-out through ws.publish. Run: node uws_server.js [PORT]
// (needs `npm install --no-save ws @trufflesuite/uws-js-unofficial` in this folder).
// Prints "listening on 127.0.0.1:PORT".
'use strict';
const uWS = require('@trufflesuite/uws-js-unofficial');

const ROOM = 'all';
const online = new Map(); // socket -> user
let lastFd = 0;

const entry = (u) => ({ fd: u.fd, nickname: u.nickname, uuid: u.uuid });
const text = (v) => (typeof v === 'string' ? v : '');

// Users who joined or left, collected for 10 ms and published to everyone
// online in one "dropline" and one "newjoin" frame each, as chat_server merges
// its notices.
let joined = [];
let left = [];
let noticeTimer = null;
let app = null;
function notice(list, user) {
  list.push(entry(user));
  if (noticeTimer === null) noticeTimer = setTimeout(handOver, 10);
}
function handOver() {
  noticeTimer = null;
  for (const [kind, list] of [['dropline', left], ['newjoin', joined]]) {
    if (list.length === 0) continue;
    app.publish(ROOM, JSON.stringify({ stype: kind, arrayUser: list }), false);
  }
  joined = [];
  left = [];
}

app = uWS.App().ws('/*', {
  compression: uWS.DISABLED,
  maxPayloadLength: 1 << 20,
  // The same bound on what waits for one receiver as chat_server's default
  // --max-backlog; uWS skips a publish for a receiver over it.
  maxBackpressure: 16 << 20,
  // A starved load generator answers pings late; the reference should not cut it for that.
  idleTimeout: 960,
  open: (ws) => {
    const me = ws.getUserData();
    me.fd = ++lastFd;
    me.uuid = 'uws-' + me.fd;
    me.nickname = '';
  },
  message: (ws, data) => {
    let m;
    try { m = JSON.parse(Buffer.from(data).toString()); } catch (e) { return; }
    if (m === null || typeof m !== 'object') return;
    const me = ws.getUserData();
    switch (m.stype) {
      case 'hi~':
        ws.send(JSON.stringify({ stype: 'Hi~', fd: me.fd, uuid: me.uuid, message: 'welcome' }), false);
        break;
      case 'join':
        me.nickname = text(m.message);
        if (!online.has(ws)) ws.subscribe(ROOM);
        online.set(ws, me);
        notice(joined, me);
        break;
      case 'getusers': {
        const users = [];
        for (const [other, user] of online) if (other !== ws) users.push(entry(user));
        ws.send(JSON.stringify({ stype: 'onlineClients', arrayUser: users }), false);
        break;
      }
      case 'toall':
        // Serialised once; publish reaches every subscriber but the sender.
        if (online.has(ws))
          ws.publish(ROOM, JSON.stringify({ stype: 'message', form: me.nickname, fuuid: me.uuid, ffd: me.fd, message: text(m.message) }), false);
        break;
    }
  },
  close: (ws) => {
    const me = ws.getUserData();
    if (online.delete(ws)) notice(left, me);
  },
}).listen('127.0.0.1', Number(process.argv[2] || 0), (token) => {
  if (!token) {
    console.log('cannot listen');
    process.exit(1);
  }
  console.log('listening on 127.0.0.1:' + uWS.us_socket_local_port(token));
});
