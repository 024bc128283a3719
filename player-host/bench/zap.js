// Zap time: from the start of navigation to the first picture that moves, in headless chromium,
// for the host's live sample stream. Our page (plug-in and old-engine mode) beside a bare page that
// loads the same plug-in file from a plain static server on another loopback port and plays with
// the plug-in's defaults, on loopback and on a shaped network; ffmpeg's first decoded frame of the
// same stream is the floor. Medians of VELMO_BENCH_RUNS runs (default 5), each in a fresh profile.
'use strict';
const fs = require('fs');
const path = require('path');
const http = require('http');
const { spawnSync } = require('child_process');
const { chromium } = require('playwright-core');
const { HOST, ENGINE_SETUP, composedAddress } = require('../tests/browser.js');

const RUNS = Math.max(1, Number(process.env.VELMO_BENCH_RUNS) || 5);
const BARE_PORT = 8480;
const STREAM = `${HOST}/live/sample/index.m3u8`;
// 100 ms round trip, 8 Mbit/s each way, as chromium shapes its own traffic.
const SHAPED = { offline: false, latency: 100, downloadThroughput: 1e6, uploadThroughput: 1e6 };
const TIMEOUT_MS = 30000;
// VELMO_BENCH_NETWORKS=loopback or =shaped measures on one network alone.
const NETWORKS = [false, true].filter((shaped) => !process.env.VELMO_BENCH_NETWORKS || process.env.VELMO_BENCH_NETWORKS === (shaped ? 'shaped' : 'loopback'));

// The plug-in's getting-started page: its defaults, nothing else.
const BARE_PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bare</title></head>
<body><video id="video" controls></video>
<script src="/hls-plugin.js"></script>
<script>
var video = document.getElementById('video');
var hls = new Hls();
hls.loadSource(${JSON.stringify(STREAM)});
hls.attachMedia(video);
hls.on(Hls.Events.MANIFEST_PARSED, function () { video.play(); });
</script></body></html>`;

// A plain static server: no compression, no caching headers.
function startBareServer() {
  const plugin = fs.readFileSync(path.join(__dirname, '..', 'www', 'hls-plugin.js'));
  const server = http.createServer((request, response) => {
    if (request.url === '/') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(BARE_PAGE);
    } else if (request.url === '/hls-plugin.js') {
      response.writeHead(200, { 'Content-Type': 'application/javascript', 'Content-Length': plugin.length });
      response.end(plugin);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((resolve) => server.listen(BARE_PORT, '127.0.0.1', () => resolve(server)));
}

// Records, in the page's own clock (zero at the start of navigation), when the video first shows a
// frame whose media time is later than the first one shown: the picture moves.
function watchFirstMovingFrame() {
  window.__zap = null;
  document.addEventListener('DOMContentLoaded', () => {
    const video = document.querySelector('video');
    let firstMediaTime = null;
    const onFrame = (now, frame) => {
      if (firstMediaTime === null) firstMediaTime = frame.mediaTime;
      else if (frame.mediaTime > firstMediaTime) { window.__zap = now; return; }
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  });
}

const SUBJECTS = {
  'our page, plug-in mode': { address: () => composedAddress('127.0.0.1/live/sample/index.m3u8'), engine: 'HLS plug-in' },
  'our page, old-engine mode': { address: () => composedAddress('127.0.0.1/live/sample/index.m3u8'), engine: 'old engine' },
  'bare page, plug-in defaults': { address: () => `http://127.0.0.1:${BARE_PORT}/`, engine: 'HLS plug-in' },
};

async function zapOnce(browser, subject, shaped) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    if (shaped) {
      const cdp = await context.newCDPSession(page);
      await cdp.send('Network.enable');
      await cdp.send('Network.emulateNetworkConditions', SHAPED);
    }
    await page.addInitScript(ENGINE_SETUP[subject.engine]);
    await page.addInitScript(watchFirstMovingFrame);
    await page.goto(subject.address());
    const deadline = Date.now() + TIMEOUT_MS;
    for (;;) {
      const [zap, origin] = await page.evaluate(() => [window.__zap, performance.timeOrigin]);
      zapOnce.navigationStart = origin;  // the wall-clock time zap times count from
      if (zap) return zap;
      if (Date.now() > deadline) return null;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  } finally {
    await context.close();
  }
}

// ffmpeg reading the playlist to its first decoded frame, process start included.
function ffmpegFirstFrame() {
  const started = process.hrtime.bigint();
  const result = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', '-i', STREAM, '-frames:v', '1', '-f', 'null', '-'], { timeout: TIMEOUT_MS });
  return result.status === 0 ? Number(process.hrtime.bigint() - started) / 1e6 : null;
}

const median = (values) => {
  const sorted = values.filter((v) => v !== null).sort((a, b) => a - b);
  if (!sorted.length) return null;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function main() {
  const server = await startBareServer();
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'],
  });
  const results = {};
  try {
    // One warm-up zap, not counted: the first start of a renderer and of the decoder costs extra.
    await zapOnce(browser, SUBJECTS['bare page, plug-in defaults'], false);
    // Runs interleaved, so that a slow moment of the machine falls on every subject alike.
    for (let run = 0; run < RUNS; run++) {
      for (const shaped of NETWORKS) {
        for (const [name, subject] of Object.entries(SUBJECTS)) {
          const key = `${name}|${shaped ? 'shaped' : 'loopback'}`;
          (results[key] = results[key] || []).push(await zapOnce(browser, subject, shaped));
        }
      }
      (results['ffmpeg|loopback'] = results['ffmpeg|loopback'] || []).push(ffmpegFirstFrame());
    }
  } finally {
    await browser.close();
    server.close();
  }

  const cell = (key, bare) => {
    const runs = results[key];
    if (!runs) return ''.padStart(24);
    const m = median(runs);
    const failed = runs.filter((v) => v === null).length;
    const b = results[bare] && median(results[bare]);
    const text = m === null ? 'no picture' : `${Math.round(m)} ms` + (b ? ` (${(m / b).toFixed(2)} x)` : '');
    return (text + (failed ? ` ${failed} failed` : '')).padStart(24);
  };
  console.log(`zap time to the first moving picture, median of ${RUNS} runs; ratio to the bare page on the same network`);
  console.log(`${''.padEnd(30)}${'loopback'.padStart(24)}${'100 ms RTT, 8 Mbit/s'.padStart(24)}`);
  for (const name of [...Object.keys(SUBJECTS), 'ffmpeg']) {
    const row = ['loopback', 'shaped'].map((net) => cell(`${name}|${net}`, `bare page, plug-in defaults|${net}`));
    console.log(`${name.padEnd(30)}${row.join('')}`);
  }
  console.log(`runs (ms): ${JSON.stringify(Object.fromEntries(Object.entries(results).map(([k, v]) => [k, v.map((x) => x && Math.round(x))])))}`);
}

module.exports = { zapOnce, median, watchFirstMovingFrame };

if (require.main === module) main().catch((error) => { console.error(error); process.exit(1); });
