// A name server of our own on a loopback port (127.0.0.1, or ::1 with `ipv6`), for the relay's name
// cache: it answers A queries for names in `records` (address and TTL), "no such name" for the
// rest, and counts every query; while `silent` is set it answers nothing.
'use strict';
const dgram = require('dgram');

function startNameServer(port, records, { ipv6 = false } = {}) {
  const server = { queries: [], records, silent: false };
  const socket = dgram.createSocket(ipv6 ? 'udp6' : 'udp4');
  socket.on('message', (query, from) => {
    if (server.silent) return;
    // Header (12 bytes), then the question: labels, a zero byte, type and class.
    let at = 12;
    const labels = [];
    while (query[at] > 0) { labels.push(query.subarray(at + 1, at + 1 + query[at]).toString()); at += query[at] + 1; }
    const question = query.subarray(12, at + 5);
    const name = labels.join('.').toLowerCase();
    const type = query.readUInt16BE(at + 1);
    server.queries.push({ name, type, at: Date.now() });
    const record = server.records[name];
    const answers = record && type === 1 ? 1 : 0;
    const header = Buffer.alloc(12);
    header.writeUInt16BE(query.readUInt16BE(0), 0);
    header.writeUInt16BE(0x8180 | (record ? 0 : 3), 2);  // a response, recursion available; 3: no such name
    header.writeUInt16BE(1, 4);
    header.writeUInt16BE(answers, 6);
    const parts = [header, question];
    if (answers) {
      const answer = Buffer.alloc(16);
      answer.writeUInt16BE(0xc00c, 0);  // the name, as in the question
      answer.writeUInt16BE(1, 2);
      answer.writeUInt16BE(1, 4);
      answer.writeUInt32BE(record.ttl, 6);
      answer.writeUInt16BE(4, 10);
      record.address.split('.').forEach((byte, i) => answer.writeUInt8(Number(byte), 12 + i));
      parts.push(answer);
    }
    socket.send(Buffer.concat(parts), from.port, from.address);
  });
  server.close = () => socket.close();
  return new Promise((resolve) => socket.bind(port, ipv6 ? '::1' : '127.0.0.1', () => resolve(server)));
}

module.exports = { startNameServer };
