// Stream servers of other formats than HLS, on loopback, without CORS headers, as users' lists name
// them: udpxy (one live MPEG-TS encoding per group, every client joining it mid-stream, no length),
// a live FLV server (each client's answer starts with the FLV header, no length), a file server
// with ranges (MP4), and an address that names no format (the same live TS).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { spawn, execFileSync } = require('child_process');

// A live encoding in real time: test picture and tone, a key frame every second.
function encoder(format) {
  return spawn('ffmpeg', ['-nostdin', '-loglevel', 'error', '-re', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25',
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100', '-c:v', 'libx264', '-preset', 'ultrafast',
    '-tune', 'zerolatency', '-pix_fmt', 'yuv420p', '-g', '25', '-keyint_min', '25', '-sc_threshold', '0',
    '-c:a', 'aac', '-b:a', '64k', '-f', format, 'pipe:1'], { stdio: ['ignore', 'pipe', 'ignore'] });
}

async function startFormatServer(port) {
  const requests = [];
  const clients = new Set();
  // The multicast group: encoded once, whatever the number of clients.
  const group = encoder('mpegts');
  group.stdout.on('data', (chunk) => { for (const client of clients) client.write(chunk); });
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-formats-'));
  const clip = path.join(folder, 'clip.mp4');
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25', '-f', 'lavfi',
    '-i', 'sine=frequency=440:sample_rate=44100', '-t', '8', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-movflags', '+faststart', clip]);
  const encoders = new Set();
  const server = http.createServer((request, response) => {
    requests.push({ path: request.url, headers: request.headers });
    const url = request.url;
    if (/^\/(udp|rtp)\/127\.0\.0\.11:1234$/.test(url) || /^\/stream\?id=7(&|$)/.test(url)) {
      response.writeHead(200, { 'Content-Type': 'application/octet-stream', Connection: 'close' });
      clients.add(response);
      request.on('close', () => clients.delete(response));
    } else if (url === '/live/channel.flv') {
      const own = encoder('flv');
      encoders.add(own);
      response.writeHead(200, { 'Content-Type': 'video/x-flv', Connection: 'close' });
      own.stdout.pipe(response);
      request.on('close', () => { own.kill('SIGKILL'); encoders.delete(own); });
    } else if (url === '/file/clip.mp4') {
      const size = fs.statSync(clip).size;
      const range = /^bytes=(\d+)-(\d*)$/.exec(request.headers.range || '');
      const start = range ? Number(range[1]) : 0;
      const end = range && range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
      response.writeHead(range ? 206 : 200, { 'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes', 'Content-Length': end - start + 1,
        ...(range ? { 'Content-Range': `bytes ${start}-${end}/${size}` } : {}) });
      fs.createReadStream(clip, { start, end }).pipe(response);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {
    requests,
    // Open upstream connections of the live group (udpxy's clients).
    groupClients: () => clients.size,
    close() {
      group.kill('SIGKILL');
      for (const own of encoders) own.kill('SIGKILL');
      for (const client of clients) client.destroy();
      server.close();
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

module.exports = { startFormatServer };
