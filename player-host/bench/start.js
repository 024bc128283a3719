// How fast a channel starts in the program, against what a browser player and a native player
// manage on the same stream server. The stream server (the host's live sample) delays every answer
// by a round trip of 100 ms (a new connection by one more) and paces bodies at 8 Mbit/s; a second
// one on the next port answers at once. Per server, median of VELMO_BENCH_RUNS (default 5) zaps:
//   program    the program's page through the bridge (its handler and in-process relay under Wine,
//              scripts/player-bridge.sh on VELMO_BENCH_BRIDGE_PORT), the server sending no CORS
//              headers, as most do;
//   bare page  a page of its own that loads the plug-in from loopback and plays the stream directly,
//              the server sending CORS headers for it: the best a browser player can do;
//   ffmpeg     its first decoded frame: a native player's floor.
// Printed with the ratios, and where the program's time went, by when its requests reached the
// stream server (from the start of navigation).
'use strict';
const fs = require('fs');
const path = require('path');
const http = require('http');
const { spawn } = require('child_process');
const { chromium } = require('playwright-core');
const { composedAddress } = require('../tests/browser.js');
const { zapOnce, median } = require('./zap.js');

const RUNS = Math.max(1, Number(process.env.VELMO_BENCH_RUNS) || 5);
const BRIDGE = `127.0.0.1:${Number(process.env.VELMO_BENCH_BRIDGE_PORT) || 8485}`;
const SHAPED_PORT = 8489;
const PLAIN_PORT = 8490;
const BARE_PORT = 8483;
const ROUND_TRIP_MS = 100;
const BYTES_PER_MS = 1000;  // 8 Mbit/s
const SAMPLE = path.join(process.env.VELMO_HOST_RUNTIME || '/tmp/velmo-player-host', 'live', 'sample');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The stream server: /live/ without CORS headers, /cors/ with; every request is logged with its time.
function startStreamServer(port, shaped) {
  const log = [];
  const server = http.createServer(async (request, response) => {
    const arrived = Date.now();
    const fresh = !request.socket.answered;
    request.socket.answered = true;
    const [, kind, file] = /^\/(live|cors)\/([\w.]+)$/.exec(new URL(request.url, 'http://x').pathname) || [];
    const entry = { path: request.url, at: arrived, done: null };
    log.push(entry);
    if (shaped) await sleep(ROUND_TRIP_MS * (fresh ? 2 : 1));
    let body = null;
    try { body = file && fs.readFileSync(path.join(SAMPLE, file)); } catch (e) { body = null; }
    if (!body) {
      response.writeHead(404);
      return response.end();
    }
    const headers = { 'Content-Type': file.endsWith('.m3u8') ? 'application/vnd.apple.mpegurl' : 'video/mp2t', 'Content-Length': body.length };
    if (kind === 'cors') headers['Access-Control-Allow-Origin'] = '*';
    response.writeHead(200, headers);
    for (let at = 0; shaped && at < body.length; at += 16384) {
      if (response.destroyed) return;
      response.write(body.subarray(at, at + 16384));
      await sleep(Math.min(16384, body.length - at) / BYTES_PER_MS);
    }
    response.end(shaped ? undefined : body);
    entry.done = Date.now();
  });
  server.keepAliveTimeout = 65000;
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve({ server, log })));
}

// The plug-in's getting-started page, its defaults, for the stream in the query.
function startBarePage() {
  const plugin = fs.readFileSync(path.join(__dirname, '..', 'www', 'hls-plugin.js'));
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://x');
    if (url.pathname === '/hls-plugin.js') {
      response.writeHead(200, { 'Content-Type': 'application/javascript', 'Content-Length': plugin.length });
      return response.end(plugin);
    }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(`<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><video id="video" controls></video>
<script src="/hls-plugin.js"></script><script>
var video = document.getElementById('video');
var hls = new Hls();
hls.loadSource(${JSON.stringify(url.searchParams.get('s'))});
hls.attachMedia(video);
hls.on(Hls.Events.MANIFEST_PARSED, function () { video.play(); });
</script></body></html>`);
  });
  return new Promise((resolve) => server.listen(BARE_PORT, '127.0.0.1', () => resolve(server)));
}

// Not spawnSync: the stream servers run in this process.
function ffmpegFirstFrame(stream) {
  const started = process.hrtime.bigint();
  return new Promise((resolve) => {
    const child = spawn('ffmpeg', ['-nostdin', '-v', 'error', '-i', stream, '-frames:v', '1', '-f', 'null', '-'], { stdio: 'ignore' });
    const timer = setTimeout(() => child.kill(), 30000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve(code === 0 ? Number(process.hrtime.bigint() - started) / 1e6 : null);
    });
    child.on('error', () => resolve(null));
  });
}

async function main() {
  const servers = { shaped: await startStreamServer(SHAPED_PORT, true), loopback: await startStreamServer(PLAIN_PORT, false) };
  const bare = await startBarePage();
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'],
  });
  const results = {};
  const timelines = [];
  const add = (key, value) => (results[key] = results[key] || []).push(value);
  try {
    const subjects = (port) => ({
      program: { address: () => composedAddress(`127.0.0.1:${port}/live/index.m3u8?z=${Date.now()}`, `http://${BRIDGE}`), engine: 'HLS plug-in' },
      'bare page': { address: () => `http://127.0.0.1:${BARE_PORT}/?s=${encodeURIComponent(`http://127.0.0.1:${port}/cors/index.m3u8`)}`, engine: 'HLS plug-in' },
    });
    await zapOnce(browser, subjects(PLAIN_PORT).program, false);  // warm-up, not counted
    for (let run = 0; run < RUNS; run++) {
      for (const [network, { server, log }] of Object.entries(servers)) {
        const port = server.address().port;
        for (const [name, subject] of Object.entries(subjects(port))) {
          const from = log.length;
          const zap = await zapOnce(browser, subject, false);
          const started = zapOnce.navigationStart;
          add(`${name}|${network}`, zap);
          if (name === 'program' && network === 'shaped') {
            const requests = log.slice(from);
            const playlist = requests.find((r) => r.path.includes('.m3u8'));
            const segment = requests.find((r) => r.path.endsWith('.ts'));
            timelines.push({ zap, playlist: playlist && playlist.at - started, segment: segment && segment.at - started,
              segmentDone: segment && segment.done && segment.done - started });
          }
        }
        add(`ffmpeg|${network}`, await ffmpegFirstFrame(`http://127.0.0.1:${port}/live/index.m3u8`));
      }
    }
  } finally {
    await browser.close();
    bare.close();
    for (const { server } of Object.values(servers)) server.close();
  }
  const cell = (key, over) => {
    const m = median(results[key]);
    const failed = results[key].filter((v) => v === null).length;
    const ratios = over.map((other) => `${(m / median(results[other])).toFixed(2)} x ${other.split('|')[0]}`).join(', ');
    return `${m === null ? 'no picture' : `${Math.round(m)} ms`}${over.length && m !== null ? ` (${ratios})` : ''}${failed ? `, ${failed} failed` : ''}`;
  };
  console.log(`channel start, first moving picture, median of ${RUNS}; stream server 100 ms RTT and 8 Mbit/s, or loopback`);
  for (const network of ['shaped', 'loopback']) {
    console.log(`  ${network === 'shaped' ? '100 ms RTT, 8 Mbit/s' : 'loopback'}:`);
    console.log(`    program (bridge)  ${cell(`program|${network}`, [`bare page|${network}`, `ffmpeg|${network}`])}`);
    console.log(`    bare page         ${cell(`bare page|${network}`, [])}`);
    console.log(`    ffmpeg            ${cell(`ffmpeg|${network}`, [])}`);
  }
  const m = (field) => Math.round(median(timelines.map((t) => t[field]).filter((v) => typeof v === 'number')));
  console.log(`  where the program's time went (shaped, medians from the start of navigation): playlist request at the` +
    ` stream server ${m('playlist')} ms, segment request ${m('segment')} ms, segment's last byte sent ${m('segmentDone')} ms,` +
    ` first moving picture ${m('zap')} ms`);
  console.log(`timelines: ${JSON.stringify(timelines.map((t) => Object.fromEntries(Object.entries(t).map(([k, v]) => [k, v && Math.round(v)]))))}`);
  console.log(`runs: ${JSON.stringify(Object.fromEntries(Object.entries(results).map(([k, v]) => [k, v.map((x) => x && Math.round(x))])))}`);
}

main().catch((error) => { console.error(error); process.exit(1); });
