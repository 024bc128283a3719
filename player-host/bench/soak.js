// An evening in front of the player, shortened or lengthened at will: two live channels encoded in
// real time (1-s segments, a sliding playlist of six, old segments deleted) on a stream server of
// our own with no CORS headers, played in the emulated Internet Explorer 11 engine through one
// road (the program's own page server and relay, the bridge; or the player host), on a schedule:
// steady watching, a 20-s outage of the stream server (connections dropped), a playlist that stops
// moving for 30 s, an encoder restart (media sequence back to 0), and zaps between the channels.
// Per phase it prints playback progress against the clock, stalls, time to resume after a fault,
// time to a picture after a zap, lag behind the live edge, video kept behind the position, the
// page's script heap; and the bridge's threads and private memory, or the host's worker memory and
// cache size. Usage: node soak.js ROAD MINUTES (ROAD: bridge | host), from bench/soak.sh.
'use strict';
const fs = require('fs');
const path = require('path');
const http = require('http');
const { spawn, execFileSync } = require('child_process');
const { chromium } = require('playwright-core');
const { ENGINE_SETUP, composedAddress } = require('../tests/browser.js');

const [road, minutesText] = process.argv.slice(2);
const MINUTES = Math.max(2, Number(minutesText) || 20);
const STREAM_PORT = 8495;
const ROADS = { bridge: 'http://127.0.0.1:8485', host: 'http://127.0.0.1' };
const WORK = fs.mkdtempSync('/tmp/velmo-soak-');
const CHANNELS = ['one', 'two'];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The encoders: one ffmpeg per channel, writing 1-s segments in real time.
const encoders = {};
function startEncoder(channel) {
  const folder = path.join(WORK, channel);
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { recursive: true });
  const hue = channel === 'one' ? 'testsrc2' : 'smptebars';
  encoders[channel] = spawn('ffmpeg', ['-nostdin', '-loglevel', 'error', '-re',
    '-f', 'lavfi', '-i', `${hue}=size=640x360:rate=25`, '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-tune', 'zerolatency', '-pix_fmt', 'yuv420p', '-g', '25', '-keyint_min', '25',
    '-sc_threshold', '0', '-c:a', 'aac', '-b:a', '64k', '-f', 'hls', '-hls_time', '1', '-hls_list_size', '6',
    '-hls_flags', 'delete_segments+omit_endlist', path.join(folder, 'index.m3u8')], { stdio: 'ignore' });
}
function stopEncoder(channel) {
  if (encoders[channel]) encoders[channel].kill('SIGKILL');
}

// The stream server, with its faults: `down` drops every connection and takes none; `frozen`
// holds each channel's playlist as it was.
const faults = { down: false, frozen: null };
const sockets = new Set();
const server = http.createServer((request, response) => {
  if (faults.down) return request.socket.destroy();
  const [, channel, file] = /^\/(\w+)\/([\w.]+)$/.exec(new URL(request.url, 'http://s').pathname) || [];
  let body = null;
  try {
    body = file.endsWith('.m3u8') && faults.frozen && faults.frozen[channel] ? faults.frozen[channel]
      : fs.readFileSync(path.join(WORK, channel, file));
  } catch (e) { body = null; }
  if (!body) {
    response.writeHead(404);
    return response.end();
  }
  response.writeHead(200, { 'Content-Type': file.endsWith('.m3u8') ? 'application/vnd.apple.mpegurl' : 'video/mp2t',
    'Content-Length': body.length, 'Cache-Control': 'no-cache' });
  response.end(body);
});
server.on('connection', (socket) => { sockets.add(socket); socket.on('close', () => sockets.delete(socket)); });

// What the machine shows of the road's processes.
function processesNamed(test) {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((pid) => {
    try { return test(fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1')); } catch (e) { return false; }
  });
}
function privateMegabytes(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1');
    const kb = [...rollup.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+)/gm)].reduce((sum, m) => sum + Number(m[1]), 0);
    return kb / 1024;
  } catch (e) { return 0; }
}
function roadFigures() {
  if (road === 'bridge') {
    const pids = processesNamed((line) => line.split('\0').some((arg) => arg.endsWith('player_bridge.exe')));
    let threads = 0, memory = 0;
    for (const pid of pids) {
      try { threads += Number(/^Threads:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'latin1'))[1]); } catch (e) { /* gone */ }
      memory += privateMegabytes(pid);
    }
    return `bridge: ${threads} threads, ${memory.toFixed(1)} MB private`;
  }
  const workers = processesNamed((line) => line.startsWith('nginx: worker'));
  const memory = workers.reduce((sum, pid) => sum + privateMegabytes(pid), 0);
  let cache = 0;
  try { cache = Number(execFileSync('du', ['-sb', '/tmp/velmo-soak-host/cache']).toString().split('\t')[0]) / 1048576; } catch (e) { /* none */ }
  return `host: ${workers.length} workers, ${memory.toFixed(1)} MB private, cache ${cache.toFixed(1)} MB`;
}

// What the page shows, once a second.
async function sample(page) {
  return page.evaluate(() => {
    const video = document.getElementById('video');
    let behind = 0;
    for (let i = 0; i < video.buffered.length; i++) {
      if (video.buffered.start(i) <= video.currentTime && video.currentTime <= video.buffered.end(i) + 0.5) {
        behind = video.currentTime - video.buffered.start(i);
      }
    }
    const edge = video.seekable.length ? video.seekable.end(video.seekable.length - 1) : NaN;
    const quality = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality() : null;
    return {
      at: Date.now(), time: video.currentTime, behind, lag: edge - video.currentTime, stalls: window.soakStalls || 0,
      frames: quality ? quality.totalVideoFrames : 0, heap: performance.memory ? performance.memory.usedJSHeapSize / 1048576 : NaN,
      status: document.getElementById('status').textContent,
    };
  });
}

async function main() {
  for (const channel of CHANNELS) startEncoder(channel);
  await new Promise((resolve) => server.listen(STREAM_PORT, '127.0.0.1', resolve));
  await sleep(8000);  // a playlist of six segments
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--enable-precise-memory-info', '--autoplay-policy=no-user-gesture-required'] });
  const context = await browser.newContext();
  await context.addInitScript(ENGINE_SETUP['HLS plug-in']);
  await context.addInitScript(() => {
    window.soakStalls = 0;
    document.addEventListener('waiting', () => { window.soakStalls += 1; }, true);
  });
  const page = await context.newPage();
  const play = async (channel) => {
    const started = Date.now();
    await page.goto(composedAddress(`127.0.0.1:${STREAM_PORT}/${channel}/index.m3u8`, ROADS[road]));
    await page.waitForFunction(() => {
      const video = document.getElementById('video');
      return video && video.currentTime > 0 && video.getVideoPlaybackQuality().totalVideoFrames > 0;
    }, null, { timeout: 60000, polling: 50 }).catch(() => null);
    return (Date.now() - started) / 1000;
  };

  // The schedule, as fractions of the run: a fault every so often, zaps in between.
  const total = MINUTES * 60 * 1000;
  const events = [
    { at: 0.15, name: 'outage of the stream server (20 s)', start: () => { faults.down = true; for (const s of sockets) s.destroy(); },
      end: () => { faults.down = false; }, lasts: 20000 },
    { at: 0.35, name: 'playlist frozen (30 s)', start: () => {
      faults.frozen = {};
      for (const channel of CHANNELS) faults.frozen[channel] = fs.readFileSync(path.join(WORK, channel, 'index.m3u8'));
    }, end: () => { faults.frozen = null; }, lasts: 30000 },
    { at: 0.55, name: 'encoder restart (media sequence back to 0)', start: () => { for (const c of CHANNELS) { stopEncoder(c); startEncoder(c); } },
      end: () => {}, lasts: 0 },
    { at: 0.75, name: 'zaps', zaps: 6 },
  ];
  let channel = CHANNELS[0];
  console.log(`soak through the ${road === 'bridge' ? "program's own relay (bridge)" : 'player host'}: ${MINUTES} min`);
  console.log(`  first picture ${(await play(channel)).toFixed(2)} s; ${roadFigures()}`);
  const runStarted = Date.now();
  let samples = [await sample(page)];
  let phaseStart = 0;
  const report = async (name, extra = '') => {
    const phase = samples.slice(phaseStart);
    const first = phase[0], last = phase[phase.length - 1];
    const wall = (last.at - first.at) / 1000;
    // What played, sample by sample: a restart of the player sets its position back, which is no
    // playing backwards; no step counts for more than the clock's.
    let played = 0;
    for (let i = 1; i < phase.length; i++) {
      played += Math.max(0, Math.min(phase[i].time - phase[i - 1].time, (phase[i].at - phase[i - 1].at) / 1000 + 0.25));
    }
    const progress = wall > 0 ? played / wall : NaN;
    const lags = phase.map((s) => s.lag).filter((x) => Number.isFinite(x));
    console.log(`  ${name}: ${wall.toFixed(0)} s, progress ${progress.toFixed(3)} of the clock, stalls ${last.stalls - first.stalls}, ` +
      `lag ${lags.length ? Math.min(...lags).toFixed(1) + '–' + Math.max(...lags).toFixed(1) : '?'} s, ` +
      `kept behind ${Math.max(...phase.map((s) => s.behind)).toFixed(0)} s, heap ${last.heap.toFixed(1)} MB${extra}; ${roadFigures()}`);
    phaseStart = samples.length - 1;
  };
  const watchUntil = async (fraction) => {
    while (Date.now() - runStarted < fraction * total) {
      await sleep(1000);
      samples.push(await sample(page));
    }
  };
  // Seconds from `since` until the picture moves on by itself for 3 s.
  const resumedAfter = async (since) => {
    const deadline = Date.now() + 120000;
    let movingSince = null, lastTime = samples[samples.length - 1].time;
    while (Date.now() < deadline) {
      await sleep(500);
      const now = await sample(page);
      samples.push(now);
      if (now.time > lastTime + 0.2) { movingSince = movingSince || now.at; } else movingSince = null;
      lastTime = now.time;
      if (movingSince && now.at - movingSince >= 3000) return (movingSince - since) / 1000;
    }
    return NaN;
  };
  for (const event of events) {
    await watchUntil(event.at);
    await report('steady');
    if (event.zaps) {
      const times = [];
      for (let i = 0; i < event.zaps; i++) {
        channel = channel === CHANNELS[0] ? CHANNELS[1] : CHANNELS[0];
        times.push(await play(channel));
        samples = [await sample(page)];
        phaseStart = 0;
        await sleep(5000);
      }
      console.log(`  ${event.name}: picture after ${times.map((t) => t.toFixed(2)).join(', ')} s`);
      continue;
    }
    event.start();
    await sleep(event.lasts);
    const ended = Date.now();
    event.end();
    const resumed = await resumedAfter(ended);
    await watchUntil(Math.min(1, event.at + 0.1));
    await report(event.name, `, resumed ${resumed.toFixed(1)} s after it ended`);
  }
  await watchUntil(1);
  await report('steady to the end');
  await browser.close();
}

main().catch((error) => { console.error(error); process.exitCode = 1; }).finally(() => {
  for (const channel of CHANNELS) stopEncoder(channel);
  server.close();
  for (const socket of sockets) socket.destroy();
  fs.rmSync(WORK, { recursive: true, force: true });
});
