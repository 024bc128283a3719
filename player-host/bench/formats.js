// Time to a picture for every format a channel list holds, on both roads: the program's own page
// server and relay (the bridge under Wine, BRIDGE) and the player host's relay, in the emulated
// IE11 engine, against ffmpeg's first decoded frame of the same stream read directly (process start
// included), measured in the same run. Stream servers are tests/formats.js on FORMATS_PORT (no
// CORS headers): live MPEG-TS as udpxy sends it, live FLV, an MP4 file, live and on-demand DASH.
// Medians of VELMO_BENCH_RUNS runs (default 5), runs interleaved.
'use strict';
const { spawn } = require('child_process');
const { chromium } = require('playwright-core');
const { HOST, composedAddress } = require('../tests/browser.js');
const { startFormatServer } = require('../tests/formats.js');
const { zapOnce, median } = require('./zap.js');

const RUNS = Math.max(1, Number(process.env.VELMO_BENCH_RUNS) || 5);
const BRIDGE = `http://127.0.0.1:${Number(process.env.VELMO_BENCH_BRIDGE_PORT) || 8485}`;
const FORMATS_PORT = Number(process.env.VELMO_BENCH_FORMATS_PORT) || 8491;
const TIMEOUT_MS = 30000;

const STREAMS = {
  'live TS (udpxy)': '/rtp/127.0.0.11:1234',
  'live FLV': '/live/channel.flv',
  'MP4 file': '/file/clip.mp4',
  'live DASH': '/dash/live/manifest.mpd',
  'DASH on demand': '/dash/vod/manifest.mpd',
};
const ROADS = { "program's relay": BRIDGE, "host's relay": HOST };

// Asynchronous: the stream servers run in this process.
function ffmpegFirstFrame(address) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    const child = spawn('ffmpeg', ['-nostdin', '-v', 'error', '-i', address, '-frames:v', '1', '-f', 'null', '-'], { stdio: 'ignore' });
    const timer = setTimeout(() => child.kill('SIGKILL'), TIMEOUT_MS);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve(code === 0 ? Number(process.hrtime.bigint() - started) / 1e6 : null);
    });
  });
}

async function main() {
  const formats = await startFormatServer(FORMATS_PORT);
  // The live encodings need a few seconds (DASH: a few segments) before anyone can start.
  await new Promise((resolve) => setTimeout(resolve, 8000));
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'],
  });
  const results = {};
  const add = (key, value) => (results[key] = results[key] || []).push(value);
  try {
    for (let run = 0; run < RUNS; run++) {
      for (const [format, rest] of Object.entries(STREAMS)) {
        const channel = `127.0.0.1:${FORMATS_PORT}${rest}`;
        for (const [road, host] of Object.entries(ROADS)) {
          add(`${format}|${road}`, await zapOnce(browser, { address: () => composedAddress(channel, host), engine: 'old engine' }, false));
        }
        add(`${format}|ffmpeg`, await ffmpegFirstFrame(`http://${channel}`));
      }
    }
  } finally {
    await browser.close();
    formats.close();
  }
  console.log(`time to the first moving picture by format, emulated IE11 engine, loopback; median of ${RUNS} runs; ratio to ffmpeg's first frame`);
  console.log(`${''.padEnd(18)}${Object.keys(ROADS).map((road) => road.padStart(24)).join('')}${'ffmpeg'.padStart(12)}`);
  for (const format of Object.keys(STREAMS)) {
    const floor = median(results[`${format}|ffmpeg`]);
    const cells = Object.keys(ROADS).map((road) => {
      const runs = results[`${format}|${road}`];
      const m = median(runs);
      const failed = runs.filter((v) => v === null).length;
      const text = m === null ? 'no picture' : `${Math.round(m)} ms` + (floor ? ` (${(m / floor).toFixed(2)} x)` : '');
      return (text + (failed ? ` ${failed} failed` : '')).padStart(24);
    });
    console.log(`${format.padEnd(18)}${cells.join('')}${(floor === null ? 'failed' : `${Math.round(floor)} ms`).padStart(12)}`);
  }
  console.log(`runs (ms): ${JSON.stringify(Object.fromEntries(Object.entries(results).map(([k, v]) => [k, v.map((x) => x && Math.round(x))])))}`);
}

if (require.main === module) main().catch((error) => { console.error(error); process.exit(1); });
