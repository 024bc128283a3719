// Stream servers of our own on loopback ports, for the browser tests: the host's live sample
// stream in several shapes, without CORS headers unless asked (as most stream servers send none).
'use strict';
const fs = require('fs');
const path = require('path');
const http = require('http');
const https = require('https');

const RUNTIME = process.env.VELMO_HOST_RUNTIME || '/tmp/velmo-player-host';
const SAMPLE = path.join(RUNTIME, 'live', 'sample');

// What the guarded channel's server wants to see.
const GUARD = { referer: 'https://guard.example/p?a=1&b=2', userAgent: 'Mozilla/5.0 (Guarded; x64) Player/1.0',
  origin: 'https://guard.example' };

// A stream server on a loopback port, serving the host's live sample stream in several shapes.
// It records every request; the page's own requests carry an Origin header, the relay's do not.
// Set `down` to make /flaky/ die, `freeze` to stop its playlists from growing, `stall` to leave
// /stalls.m3u8 unfinished. `address`: where it listens (an IPv6 address is written in brackets).
function startOrigin(port, { tls, redirectTarget = port, tlsPort = port, address = '127.0.0.1' } = {}) {
  const origin = { port, requests: [], down: false, freeze: false, frozen: null, release: null, counter: 0, floods: {} };
  const base = `http://${address.includes(':') ? `[${address}]` : address}:${port}`;
  const playlist = (response, text, headers = {}) => {
    response.writeHead(200, { 'Content-Type': 'application/vnd.apple.mpegurl', 'Cache-Control': 'no-cache', ...headers });
    response.end(text);
  };
  const routes = {
    '/master.m3u8': (request, response) => playlist(response, '#EXTM3U\n' +
      '#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360\nplain/index.m3u8\n' +
      `#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=640x360\n${base}/absolute/index.m3u8\n`),
    '/moved/index.m3u8': (request, response) => {
      response.writeHead(302, { Location: `http://127.0.0.1:${redirectTarget}/plain/index.m3u8` });
      response.end();
    },
    '/moved/relative.m3u8': (request, response) => {
      response.writeHead(301, { Location: '../plain/index.m3u8' });
      response.end();
    },
    '/moved/query.m3u8': (request, response) => {
      response.writeHead(302, { Location: '?token=2' });
      response.end();
    },
    '/moved/secure.m3u8': (request, response) => {
      response.writeHead(302, { Location: `https://127.0.0.1:${tlsPort}/plain/index.m3u8` });
      response.end();
    },
    '/keyed.m3u8': (request, response) => playlist(response, '#EXTM3U\n' +
      `#EXT-X-MAP:URI="${base}/init.mp4"\n#EXT-X-KEY:METHOD=AES-128,URI="${base}/key",IV=0x1\n` +
      `#EXTINF:2,\r\nrelative.ts\r\n#EXTINF:2,\r\n${base}/absolute.ts?token=1\r\n`),
    '/cookie': (request, response) => {
      response.writeHead(200, { 'Set-Cookie': 'session=1', 'Content-Type': 'text/plain' });
      response.end('ok');
    },
    // Answers no player should get, to see that the relay stays fast and runs nothing of them.
    '/hostile/spaces.m3u8': (request, response) => playlist(response,
      `#EXTM3U\n ${base}/plain/index0.ts${' '.repeat(63000)}x\n`),
    '/hostile/one-line.m3u8': (request, response) => playlist(response, ' '.repeat(4 * 1024 * 1024)),
    '/hostile/script.js': (request, response) => {
      response.writeHead(200, { 'Content-Type': 'application/javascript' });
      response.end('window.hostileRan = true;');
    },
    '/hostile/page.html': (request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<!DOCTYPE html><script>window.hostileRan = true;</script>');
    },
    // Headers a stream server could turn against the host or its viewers.
    '/hostile/headers.ts': (request, response) => {
      response.writeHead(200, {
        'Content-Type': 'video/mp2t', ETag: '"v1"', 'X-Accel-Redirect': '/live/sample/index.m3u8',
        'X-Accel-Limit-Rate': '1', 'X-Accel-Buffering': 'no', 'Content-Disposition': 'attachment; filename=update.exe',
        'WWW-Authenticate': 'Basic realm="host"', 'Set-Cookie': 'a=1', 'Access-Control-Allow-Origin': '*',
        Refresh: '0;url=http://example.invalid/', 'X-Velmo-Relay': 'spoofed', 'X-Velmo-Cache': 'SPOOFED',
      });
      response.end('segment');
    },
    '/hostile/credentials.ts': (request, response) => {
      response.writeHead(401, { 'WWW-Authenticate': 'Basic realm="host"', 'Content-Type': 'text/html' });
      response.end('<p>sign in</p>');
    },
    '/hostile/kept.m3u8': (request, response) => playlist(response, '#EXTM3U\n#EXTINF:2,\nplain.ts\n',
      { 'Cache-Control': 'public, max-age=86400', Expires: 'Thu, 01 Jan 2037 00:00:00 GMT' }),
    // Answers that go on and on, sent as fast as they are read: how much went out, and whether the
    // relay hung up. One larger than the cache keeps, one of unknown length, and a playlist (by
    // its name) of unknown length.
    '/large.ts': (request, response) => flood(request, response, { 'Content-Type': 'video/mp2t', 'Content-Length': 200 * 1024 * 1024 }),
    '/endless.ts': (request, response) => flood(request, response, { 'Content-Type': 'video/mp2t' }),
    '/endless.m3u8': (request, response) => flood(request, response, { 'Content-Type': 'application/vnd.apple.mpegurl' }, '#EXTM3U\n'),
    // A playlist of 0.4 MB that grows to 12 MB rewritten under the relay's address of this path.
    '/grows/abcdefghijklmnopqrstuvwx/index.m3u8': (request, response) => playlist(response,
      '#EXTM3U\n' + Array.from({ length: 220000 }, (_, i) => `${(i % 36).toString(36)}\n`).join('')),
    // A redirect whose address is longer than any the relay takes.
    '/moved/far.m3u8': (request, response) => {
      response.writeHead(302, { Location: `/plain/index.m3u8?${'t'.repeat(7600)}` });
      response.end();
    },
    // A playlist that changes with every request the server gets: how old a relayed copy is.
    '/counter.m3u8': (request, response) => playlist(response,
      `#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:${++origin.counter}\n`),
    // A numbered playlist; while `stall` is set, its first line and then nothing, as a stuck server.
    '/stalls.m3u8': (request, response) => {
      if (!origin.stall) return playlist(response, `#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:${++origin.counter}\n`);
      response.writeHead(200, { 'Content-Type': 'application/vnd.apple.mpegurl' });
      response.write('#EXTM3U\n');
    },
    // A segment that says which server sent it.
    '/whoami.ts': (request, response) => {
      const body = `served by ${port}`;
      response.writeHead(200, { 'Content-Type': 'video/mp2t', 'Content-Length': body.length });
      response.end(body);
    },
    // Half a segment now, the rest when the test says so.
    '/slow.ts': (request, response) => {
      response.writeHead(200, { 'Content-Type': 'video/mp2t', 'Content-Length': 2 * 65536 });
      response.write(Buffer.alloc(65536, 1));
      origin.release = () => response.end(Buffer.alloc(65536, 2));
    },
  };
  const flood = (request, response, headers, first = '') => {
    const sent = { bytes: 0, closed: false, started: Date.now() };
    origin.floods[request.url.split('?')[0]] = sent;
    response.writeHead(200, headers);
    response.write(first);
    const chunk = Buffer.alloc(256 * 1024, 0x47);
    const timer = setInterval(() => {
      if (sent.bytes >= 200 * 1024 * 1024) return clearInterval(timer);
      sent.bytes += chunk.length;
      response.write(chunk);
    }, 20);
    response.on('close', () => { clearInterval(timer); sent.closed = true; sent.closedAt = Date.now() - sent.started; });
  };
  const handler = (request, response) => {
    const url = new URL(request.url, base);
    origin.requests.push({ path: request.url, method: request.method, headers: request.headers, at: Date.now() });
    if (origin.down && url.pathname.startsWith('/flaky/')) return request.socket.destroy();
    // A channel whose server answers only requests with its own Referer, User-Agent and Origin.
    if (url.pathname.startsWith('/guarded/')) {
      const { referer, origin: from } = request.headers;
      if (referer !== GUARD.referer || request.headers['user-agent'] !== GUARD.userAgent || from !== GUARD.origin) {
        response.writeHead(403);
        return response.end();
      }
      if (url.pathname === '/guarded/index.m3u8') {
        return playlist(response, '#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI="k.key"\n#EXTINF:2,\nmoved.ts\n#EXTINF:2,\ns0.ts\n');
      }
      if (url.pathname === '/guarded/moved.ts') {
        response.writeHead(302, { Location: 's0.ts' });
        return response.end();
      }
      response.writeHead(200, { 'Content-Type': 'video/mp2t', 'Content-Length': 2 });
      return response.end('ok');
    }
    if (routes[url.pathname]) return routes[url.pathname](request, response);
    // 32,768 one-letter lines under a path as deep as the address allows: 64 KB that would be
    // 66 MB rewritten.
    if (/^\/hostile\/(d\/)+short-lines\.m3u8$/.test(url.pathname)) return playlist(response, '#EXTM3U\n' + 'a\n'.repeat(32767));
    // /<shape>/index.m3u8 and its segments: plain (relative addresses), absolute, cors, flaky, and
    // cached-<name> (plain, for the relay's cache alone: a new name is a stream the cache never saw).
    const [, shape, file] = url.pathname.match(/^\/(plain|absolute|cors|flaky|cached-\w+)\/([\w.]+)$/) || [];
    const cors = shape === 'cors' ? { 'Access-Control-Allow-Origin': '*' } : {};
    let body;
    try { body = file && fs.readFileSync(path.join(SAMPLE, file)); } catch (e) { body = null; }
    if (!body) {
      response.writeHead(404, cors);
      return response.end();
    }
    if (file.endsWith('.m3u8')) {
      // A frozen origin keeps serving the playlist it had: the stream stalls at its end.
      if (origin.freeze) { origin.frozen = origin.frozen || body; body = origin.frozen; } else origin.frozen = null;
      let text = body.toString();
      if (shape === 'absolute') text = text.replace(/^(?!#)(\S+)$/gm, `${base}/plain/$1`);
      return playlist(response, text, cors);
    }
    // With their length, as files are served: the relay's cache keeps segments of a known size only.
    response.writeHead(200, { 'Content-Type': 'video/mp2t', 'Content-Length': body.length, ...cors });
    response.end(body);
  };
  origin.server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  return new Promise((resolve) => origin.server.listen(port, address, () => resolve(origin)));
}

module.exports = { startOrigin, GUARD };
