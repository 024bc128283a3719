// The program's own player against the player host, for a live stream whose server sends no CORS
// headers: zap time of the page played through the bridge (the program's handler and in-process
// relay under Wine, scripts/player-bridge.sh on BRIDGE_PORT) against the same page and stream
// through the nginx host and its relay, on loopback and on a shaped network; then how fast each
// relays a 20-MB segment. Medians of VELMO_BENCH_RUNS runs (default 5). Last, zapping across dead
// servers: the bridge process's threads and private memory before, during and after 300 relayed
// requests given up at once, to a server that never answers and one that trickles.
'use strict';
const fs = require('fs');
const path = require('path');
const http = require('http');
const net = require('net');
const { chromium } = require('playwright-core');
const { HOST, composedAddress } = require('../tests/browser.js');
const { zapOnce, median } = require('./zap.js');

const RUNS = Math.max(1, Number(process.env.VELMO_BENCH_RUNS) || 5);
const BRIDGE = `http://127.0.0.1:${Number(process.env.VELMO_BENCH_BRIDGE_PORT) || 8485}`;
const ORIGIN_PORT = Number(process.env.VELMO_BENCH_STREAM_PORT) || 8486;
const SAMPLE = path.join(process.env.VELMO_HOST_RUNTIME || '/tmp/velmo-player-host', 'live', 'sample');
const BIG = Buffer.alloc(20 * 1024 * 1024);
for (let i = 0; i < BIG.length; i += 4) BIG.writeUInt32LE(i * 2654435761 >>> 0, i);

// The stream server: the host's live sample under /live/, and one 20-MB segment; no CORS headers.
function startOrigin() {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (url.pathname === '/big.ts') {
      response.writeHead(200, { 'Content-Type': 'video/mp2t', 'Content-Length': BIG.length });
      return response.end(BIG);
    }
    const [, file] = /^\/live\/([\w.]+)$/.exec(url.pathname) || [];
    let body = null;
    try { body = file && fs.readFileSync(path.join(SAMPLE, file)); } catch (e) { body = null; }
    if (!body) {
      response.writeHead(404);
      return response.end();
    }
    response.writeHead(200, { 'Content-Type': file.endsWith('.m3u8') ? 'application/vnd.apple.mpegurl' : 'video/mp2t' });
    response.end(body);
  });
  return new Promise((resolve) => server.listen(ORIGIN_PORT, '127.0.0.1', () => resolve(server)));
}

// Seconds to read a whole answer, or null when it was not 200 with every byte.
function timeDownload(url) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    let bytes = 0;
    http.get(url, (response) => {
      response.on('data', (chunk) => { bytes += chunk.length; });
      response.on('end', () => resolve(response.statusCode === 200 && bytes === BIG.length
        ? Number(process.hrtime.bigint() - started) / 1e9 : null));
    }).on('error', () => resolve(null)).setTimeout(60000, function () { this.destroy(); });
  });
}

const STREAM = `127.0.0.1:${ORIGIN_PORT}/live/index.m3u8`;
const SUBJECTS = {
  'player host (nginx relay)': { address: () => composedAddress(STREAM), engine: 'HLS plug-in' },
  'program (in-process relay)': { address: () => composedAddress(STREAM, BRIDGE), engine: 'HLS plug-in' },
};

async function main() {
  const origin = await startOrigin();
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'],
  });
  const zaps = {};
  const speeds = { 'stream server itself': [], 'player host (nginx relay)': [], 'program (in-process relay)': [] };
  try {
    await zapOnce(browser, SUBJECTS['program (in-process relay)'], false);  // warm-up, not counted
    for (let run = 0; run < RUNS; run++) {
      for (const shaped of [false, true]) {
        for (const [name, subject] of Object.entries(SUBJECTS)) {
          const key = `${name}|${shaped ? 'shaped' : 'loopback'}`;
          (zaps[key] = zaps[key] || []).push(await zapOnce(browser, subject, shaped));
        }
      }
      // A new address each run: the host's cache must not answer for the stream server.
      const big = `/big.ts?run=${Date.now()}-${run}`;
      const seconds = {
        'stream server itself': await timeDownload(`http://127.0.0.1:${ORIGIN_PORT}${big}`),
        'player host (nginx relay)': await timeDownload(`${HOST}/relay/http/127.0.0.1:${ORIGIN_PORT}${big}`),
        'program (in-process relay)': await timeDownload(`${BRIDGE}/relay/http/127.0.0.1:${ORIGIN_PORT}${big}`),
      };
      for (const [name, s] of Object.entries(seconds)) speeds[name].push(s && BIG.length / 1048576 / s);
    }
  } finally {
    await browser.close();
    origin.close();
  }
  const host = 'player host (nginx relay)';
  console.log(`zap time to the first moving picture of a stream without CORS headers, median of ${RUNS} runs; ratio to the player host`);
  console.log(`${''.padEnd(30)}${'loopback'.padStart(24)}${'100 ms RTT, 8 Mbit/s'.padStart(24)}`);
  for (const name of Object.keys(SUBJECTS)) {
    const row = ['loopback', 'shaped'].map((net) => {
      const runs = zaps[`${name}|${net}`];
      const m = median(runs);
      const h = median(zaps[`${host}|${net}`]);
      const failed = runs.filter((v) => v === null).length;
      return ((m === null ? 'no picture' : `${Math.round(m)} ms (${(m / h).toFixed(2)} x)`) + (failed ? ` ${failed} failed` : '')).padStart(24);
    });
    console.log(`${name.padEnd(30)}${row.join('')}`);
  }
  console.log(`relaying a 20-MB segment on loopback, median of ${RUNS} runs`);
  for (const [name, runs] of Object.entries(speeds)) {
    const m = median(runs);
    const failed = runs.filter((v) => v === null).length;
    console.log(`${name.padEnd(30)}${(m === null ? 'failed' : `${m.toFixed(0)} MB/s`).padStart(24)}${failed ? ` ${failed} failed` : ''}`);
  }
  console.log(`runs: ${JSON.stringify({ zaps: Object.fromEntries(Object.entries(zaps).map(([k, v]) => [k, v.map((x) => x && Math.round(x))])),
    speeds: Object.fromEntries(Object.entries(speeds).map(([k, v]) => [k, v.map((x) => x && Math.round(x))])) })}`);
}

const DEAD_PORT = ORIGIN_PORT + 1;
const TRICKLE_PORT = ORIGIN_PORT + 2;
const RELAY_TIMEOUT_MS = 10000;  // the in-process relay's bound on a silent server
const RELAY_CAP = 16;            // requests it has in flight at most

// The bridge's process as Linux sees it under Wine: its threads, and its private resident memory.
function bridgeFigures() {
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    let status;
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0').some((arg) => arg.endsWith('player_bridge.exe'))) continue;
      status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    } catch (e) {
      continue;
    }
    return { threads: Number(/Threads:\s+(\d+)/.exec(status)[1]), privateMB: Number(/RssAnon:\s+(\d+)/.exec(status)[1]) / 1024 };
  }
  return null;
}

function get(url) {
  return new Promise((resolve) => {
    http.get(url, (response) => { response.resume(); response.on('end', () => resolve(response.statusCode)); })
      .on('error', () => resolve(null));
  });
}

// Asks the bridge for a segment and goes away after 10 ms, as a page left by a channel change.
function requestAndLeave(url) {
  const request = http.get(url, (response) => response.resume());
  request.on('error', () => {});
  return new Promise((resolve) => setTimeout(() => { request.destroy(); resolve(); }, 10));
}

async function zapping() {
  const dead = net.createServer((socket) => socket.on('error', () => {}));  // takes requests, never answers
  const trickle = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'video/mp2t', 'Content-Length': 100000000 });
    const timer = setInterval(() => response.write(Buffer.alloc(188, 0x47)), 100);
    response.on('close', () => clearInterval(timer));
  });
  await Promise.all([dead, trickle].map((server, i) =>
    new Promise((resolve) => server.listen(i ? TRICKLE_PORT : DEAD_PORT, '127.0.0.1', resolve))));
  try {
    await get(`${BRIDGE}/ckplayer/ckplayer.swf?a=http://127.0.0.1:${TRICKLE_PORT}/live/index.m3u8`);  // a stream of the user's own
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const before = bridgeFigures();
    if (!before) return console.log('zapping across dead servers: the bridge process was not found');
    let peak = { ...before };
    const watch = setInterval(() => {
      const now = bridgeFigures();
      if (now) peak = { threads: Math.max(peak.threads, now.threads), privateMB: Math.max(peak.privateMB, now.privateMB) };
    }, 25);
    for (let zap = 0; zap < 150; zap++) {
      for (const port of [DEAD_PORT, TRICKLE_PORT]) await requestAndLeave(`${BRIDGE}/relay/http/127.0.0.1:${port}/seg${zap}.ts`);
    }
    await new Promise((resolve) => setTimeout(resolve, 1000));
    clearInterval(watch);
    await new Promise((resolve) => setTimeout(resolve, RELAY_TIMEOUT_MS + 5000));
    const after = bridgeFigures();
    const row = (name, f) => console.log(`${name.padEnd(36)}${String(f.threads).padStart(10)}${`${f.privateMB.toFixed(1)} MB`.padStart(14)}`);
    console.log(`zapping across dead servers: 300 relayed requests given up after 10 ms (a server that never answers, one that trickles); cap ${RELAY_CAP} in flight`);
    console.log(`${''.padEnd(36)}${'threads'.padStart(10)}${'private'.padStart(14)}`);
    row('before', before);
    row('peak while zapping', peak);
    row(`${(RELAY_TIMEOUT_MS + 5000) / 1000} s after the last`, after);
    console.log(`after - before: ${after.threads - before.threads} threads, ${(after.privateMB - before.privateMB).toFixed(1)} MB; ` +
      `peak - before: ${peak.threads - before.threads} threads`);
  } finally {
    dead.close();
    trickle.close();
  }
}

// VELMO_BENCH_ZAPPING_ONLY=1: the last part alone (it needs no browser).
(process.env.VELMO_BENCH_ZAPPING_ONLY ? zapping() : main().then(zapping)).catch((error) => { console.error(error); process.exit(1); });
