// An evening in front of the player, shortened or lengthened at will: two live HLS channels encoded
// in real time (1-s segments, a sliding playlist of six, old segments deleted) and a live MPEG-TS
// byte stream as udpxy serves it, on a stream server of our own with no CORS headers, played in the emulated Internet Explorer 11 engine through one
// road (the program's own page server and relay, the bridge; or the player host), on a schedule
// that repeats every 20 minutes: steady watching, a 20-s outage of the stream server (connections
// dropped), a playlist that stops moving for 30 s, an encoder restart (media sequence back to 0),
// the machine's network gone for 30 s (loopback down: nothing answers, nothing is refused), and
// zaps between the channels. Per phase it prints playback progress against the clock, stalls,
// time to resume after a fault and where the picture settled 30 s later, time to a picture after
// a zap, lag behind the live edge, video kept behind the position, the page's script heap; and the
// bridge's handles, threads and memory, or the host's worker memory and cache size. At the end it
// sets the figures against their targets, and the end against the figures after two minutes.
// Usage: node soak.js ROAD MINUTES (ROAD: bridge | host), from bench/soak.sh, as root in a
// network namespace of its own.
'use strict';
const fs = require('fs');
const path = require('path');
const http = require('http');
const { spawn, execFileSync } = require('child_process');
const { chromium } = require('playwright-core');
const { ENGINE_SETUP, composedAddress } = require('../tests/browser.js');

const [road, minutesText] = process.argv.slice(2);
const MINUTES = Math.max(3, Number(minutesText) || 20);
const STREAM_PORT = 8495;
const ROADS = { bridge: 'http://127.0.0.1:8485', host: 'http://127.0.0.1' };
const WORK = fs.mkdtempSync('/tmp/velmo-soak-');
// Two HLS channels and a live MPEG-TS byte stream as udpxy serves a multicast group (no length,
// every client joining mid-stream); zaps go round all three. VELMO_SOAK_FIRST (one, ts) is where the
// run starts and watches until its first zaps.
const HLS_CHANNELS = ['one', 'two'];
const CHANNELS = [...HLS_CHANNELS, 'ts'];
const FIRST = CHANNELS.includes(process.env.VELMO_SOAK_FIRST) ? process.env.VELMO_SOAK_FIRST : 'one';
const ADDRESSES = { one: '/one/index.m3u8', two: '/two/index.m3u8', ts: '/rtp/127.0.0.12:1234' };
// How far behind the live edge a picture may settle: an HLS channel about three of its 1-s target
// durations; a live byte stream has no segments, and the page keeps it at most 4 s behind what
// has arrived (LIVE_MOST_BEHIND_SECONDS) and otherwise as near the edge as it can.
const LIVE_MOST_BEHIND = 4;
const settledWithin = ({ channel, lag }) => (HLS_CHANNELS.includes(channel) ? lag >= 1 && lag <= 6 : lag >= 0 && lag <= LIVE_MOST_BEHIND);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The encoders: one ffmpeg per channel, writing 1-s segments in real time.
const encoders = {};
const tsClients = new Set();
function startEncoder(channel) {
  if (channel === 'ts') {
    encoders.ts = spawn('ffmpeg', ['-nostdin', '-loglevel', 'error', '-re',
      '-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=660:sample_rate=44100',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-tune', 'zerolatency', '-pix_fmt', 'yuv420p', '-g', '25', '-keyint_min', '25',
      '-sc_threshold', '0', '-c:a', 'aac', '-b:a', '64k', '-f', 'mpegts', 'pipe:1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    encoders.ts.stdout.on('data', (chunk) => { for (const client of tsClients) client.write(chunk); });
    return;
  }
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
  if (request.url === ADDRESSES.ts) {
    response.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    tsClients.add(response);
    request.on('close', () => tsClients.delete(response));
    return;
  }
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
// The bridge as Windows sees it (handles open by type, threads, private bytes), asked of the
// system by a program of ours in the bridge's own prefix. (Wine's own handle count is the size of
// the process's handle table, which doubles as it fills and never shrinks: the program counts
// the handles that are open.)
const REPO = path.resolve(__dirname, '../..');
function windowsUsage() {
  try {
    const line = execFileSync(process.env.VELMO_WINE || '/usr/lib/wine/wine64',
      [path.join(REPO, 'build/win64/bin/process_usage.exe'), 'player_bridge.exe'],
      { env: { ...process.env, WINEPREFIX: path.join(REPO, 'build/win64/bridge-wineprefix'), WINEDEBUG: '-all' },
        timeout: 30000, stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim().split('\n')[0];
    const [, handles, threads, privateMb] = line.split(' ').map(Number);
    return { handles, threads, privateMb, types: line.split(' ').slice(4).join(' ') };
  } catch (e) { return { handles: NaN, threads: NaN, privateMb: NaN, types: '' }; }
}
// The host's own workers: the children of the master its pid file names. Other hosts on the
// machine (a test run's) show in /proc too, since the run shares the machine's process table.
const HOST_RUNTIME = process.env.VELMO_HOST_RUNTIME || '/tmp/velmo-soak-host';
function hostWorkers() {
  let master = '';
  try { master = fs.readFileSync(path.join(HOST_RUNTIME, 'nginx.pid'), 'latin1').trim(); } catch (e) { return []; }
  return processesNamed((line) => line.startsWith('nginx: worker')).filter((pid) => {
    try { return /^PPid:\s*(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'latin1'))[1] === master; } catch (e) { return false; }
  });
}
function roadFigures() {
  if (road === 'bridge') {
    const pids = processesNamed((line) => line.split('\0').some((arg) => arg.endsWith('player_bridge.exe')));
    const memory = pids.reduce((sum, pid) => sum + privateMegabytes(pid), 0);
    const windows = windowsUsage();
    return { handles: windows.handles, handleTypes: windows.types, threads: windows.threads, memory, windowsPrivate: windows.privateMb,
      text: `bridge: ${windows.handles} handles, ${windows.threads} threads, ${windows.privateMb.toFixed(1)} MB private ` +
        `(${memory.toFixed(1)} MB private pages)` };
  }
  // Each worker by its pid: one replaced or added later is a new worker, not growth of the old.
  const workers = {};
  for (const pid of hostWorkers()) workers[pid] = privateMegabytes(pid);
  const memory = Object.values(workers).reduce((sum, mb) => sum + mb, 0);
  let cache = 0;
  try { cache = Number(execFileSync('du', ['-sb', path.join(HOST_RUNTIME, 'cache')]).toString().split('\t')[0]) / 1048576; } catch (e) { /* none */ }
  return { workers, memory, cache,
    text: `host: workers ${Object.entries(workers).map(([pid, mb]) => `${pid} ${mb.toFixed(1)}`).join(', ') || 'none'} MB private, ` +
      `cache ${cache.toFixed(1)} MB` };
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

// Seconds of video played between samples: a restart of the player sets its position back, which
// is no playing backwards; no step counts for more than the clock's.
function progressOf(phase) {
  if (phase.length < 2) return NaN;
  let played = 0;
  for (let i = 1; i < phase.length; i++) {
    played += Math.max(0, Math.min(phase[i].time - phase[i - 1].time, (phase[i].at - phase[i - 1].at) / 1000 + 0.25));
  }
  const wall = (phase[phase.length - 1].at - phase[0].at) / 1000;
  return wall > 0 ? played / wall : NaN;
}

const ip = (...args) => execFileSync('ip', args);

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
    await page.goto(composedAddress(`127.0.0.1:${STREAM_PORT}${ADDRESSES[channel]}`, ROADS[road]));
    await page.waitForFunction(() => {
      const video = document.getElementById('video');
      return video && video.currentTime > 0 && video.getVideoPlaybackQuality().totalVideoFrames > 0;
    }, null, { timeout: 60000, polling: 50 }).catch(() => null);
    return (Date.now() - started) / 1000;
  };

  // The schedule, as fractions of a 20-minute cycle (of the whole run when it is shorter),
  // repeated for as long as the run lasts.
  const total = MINUTES * 60 * 1000;
  const cycle = Math.min(total, 20 * 60 * 1000);
  const cycles = Math.max(1, Math.floor(total / cycle));
  const events = [
    { at: 0.15, name: 'outage of the stream server (20 s)', start: () => { faults.down = true; for (const s of sockets) s.destroy(); },
      end: () => { faults.down = false; }, lasts: 20000 },
    { at: 0.30, name: 'playlist frozen (30 s)', start: () => {
      faults.frozen = {};
      for (const channel of HLS_CHANNELS) faults.frozen[channel] = fs.readFileSync(path.join(WORK, channel, 'index.m3u8'));
    }, end: () => { faults.frozen = null; }, lasts: 30000 },
    { at: 0.45, name: 'encoder restart (media sequence back to 0)', start: () => { for (const c of CHANNELS) { stopEncoder(c); startEncoder(c); } },
      end: () => {}, lasts: 0 },
    { at: 0.60, name: 'network lost (loopback down, 30 s)', start: () => ip('link', 'set', 'lo', 'down'),
      end: () => ip('link', 'set', 'lo', 'up'), lasts: 30000 },
    { at: 0.75, name: 'zaps', zaps: 6 },
  ];
  let channel = FIRST;
  const findings = { steady: [], resumes: [], settled: [], zaps: [], keptBehind: 0 };
  console.log(`soak through the ${road === 'bridge' ? "program's own relay (bridge)" : 'player host'}, starting on channel ${FIRST}: ${MINUTES} min` +
    `${cycles > 1 ? `, ${cycles} cycles of faults` : ''}`);
  console.log(`  first picture ${(await play(channel)).toFixed(2)} s; ${roadFigures().text}`);
  const runStarted = Date.now();
  let samples = [await sample(page)];
  let phaseStart = 0;
  let baseline = null;
  const report = (name, extra = '') => {
    const phase = samples.slice(phaseStart);
    if (phase.length < 2) return;  // a run too short for this phase between two faults
    const first = phase[0], last = phase[phase.length - 1];
    const wall = (last.at - first.at) / 1000;
    const progress = progressOf(phase);
    const lags = phase.map((s) => s.lag).filter((x) => Number.isFinite(x));
    const behind = Math.max(...phase.map((s) => s.behind));
    findings.keptBehind = Math.max(findings.keptBehind, behind);
    if (name === 'steady') findings.steady.push(progress);
    console.log(`  ${name}: ${wall.toFixed(0)} s, progress ${progress.toFixed(3)} of the clock, stalls ${last.stalls - first.stalls}, ` +
      `lag ${lags.length ? Math.min(...lags).toFixed(1) + '–' + Math.max(...lags).toFixed(1) : '?'} s, ` +
      `kept behind ${behind.toFixed(0)} s, heap ${last.heap.toFixed(1)} MB${extra}; ${roadFigures().text}`);
    phaseStart = samples.length - 1;
  };
  const takeSample = async () => {
    samples.push(await sample(page));
    if (!baseline && Date.now() - runStarted >= 120000) baseline = { at: Date.now(), heap: samples[samples.length - 1].heap, ...roadFigures() };
  };
  const watchUntil = async (until) => {
    while (Date.now() < until) {
      await sleep(1000);
      await takeSample();
    }
  };
  // Seconds from `since` until the picture moves on by itself for 3 s.
  const resumedAfter = async (since) => {
    const deadline = Date.now() + 120000;
    let movingSince = null, lastTime = samples[samples.length - 1].time;
    while (Date.now() < deadline) {
      await sleep(500);
      await takeSample();
      const now = samples[samples.length - 1];
      if (now.time > lastTime + 0.2) { movingSince = movingSince || now.at; } else movingSince = null;
      lastTime = now.time;
      if (movingSince && now.at - movingSince >= 3000) return (movingSince - since) / 1000;
    }
    return NaN;
  };
  for (let round = 0; round < cycles; round++) {
    const cycleStarted = runStarted + round * cycle;
    for (const event of events) {
      await watchUntil(cycleStarted + event.at * cycle);
      report('steady');
      if (event.zaps) {
        const times = [];
        for (let i = 0; i < event.zaps; i++) {
          channel = CHANNELS[(CHANNELS.indexOf(channel) + 1) % CHANNELS.length];
          times.push(await play(channel));
          samples = [await sample(page)];
          phaseStart = 0;
          await sleep(5000);
        }
        findings.zaps.push(...times);
        console.log(`  ${event.name}: picture after ${times.map((t) => t.toFixed(2)).join(', ')} s`);
        continue;
      }
      event.start();
      await sleep(event.lasts);
      const ended = Date.now();
      event.end();
      const resumed = await resumedAfter(ended);
      // Where the picture is 30 s after it came back: its distance behind the live edge, and its
      // pace over the last 10 of those seconds.
      const back = ended + (Number.isFinite(resumed) ? resumed * 1000 : 0);
      await watchUntil(back + 30000);
      const settling = samples.filter((s) => s.at >= back + 20000);
      // The median of those seconds: one sample may fall on the very moment of a jump.
      const lags = settling.map((s) => s.lag).filter(Number.isFinite).sort((a, b) => a - b);
      const settledLag = lags.length ? lags[Math.floor(lags.length / 2)] : NaN;
      const pace = progressOf(settling);
      findings.resumes.push(resumed);
      findings.settled.push({ lag: settledLag, pace, channel });
      await watchUntil(Math.min(cycleStarted + (event.at + 0.1) * cycle, runStarted + total));
      report(event.name, `, resumed ${resumed.toFixed(1)} s after it ended, 30 s later ${settledLag.toFixed(1)} s behind ` +
        `the live edge at ${pace.toFixed(2)} of the clock`);
    }
    await watchUntil(Math.min(cycleStarted + cycle, runStarted + total));
    report(round === cycles - 1 ? 'steady to the end' : 'steady');
  }
  const end = { at: Date.now(), heap: samples[samples.length - 1].heap, ...roadFigures() };
  await browser.close();

  // The figures against their targets, and the end against the figures after two minutes.
  const verdict = (ok) => (ok ? 'met' : 'NOT MET');
  const worst = (values, pick) => values.filter(Number.isFinite).reduce((a, b) => pick(a, b), pick === Math.min ? Infinity : -Infinity);
  const slowestResume = findings.resumes.some((r) => !Number.isFinite(r)) ? NaN : worst(findings.resumes, Math.max);
  const checks = [
    ['progress while the network holds ≥ 0.98 of the clock', worst(findings.steady, Math.min).toFixed(3), worst(findings.steady, Math.min) >= 0.98],
    ['resumes by itself within 10 s of each fault', `${slowestResume.toFixed(1)} s`, slowestResume <= 10],
    ['settles within its bound of the live edge, at the clock\'s pace, within 30 s (HLS about 3 target durations, 1–6 s; ' +
      `a live byte stream at most ${LIVE_MOST_BEHIND} s behind what has arrived, the page's own bound)`,
      findings.settled.map((s) => `${s.channel} ${s.lag.toFixed(1)} s/${s.pace.toFixed(2)}`).join(', '),
      findings.settled.every((s) => settledWithin(s) && s.pace >= 0.9)],
    ['every zap shows a picture within 5 s', `${worst(findings.zaps, Math.max).toFixed(2)} s`, worst(findings.zaps, Math.max) <= 5],
    ['at most 60 s (and the segment being played) kept behind the position', `${findings.keptBehind.toFixed(0)} s`, findings.keptBehind <= 61],
  ];
  if (baseline) {
    const hours = (end.at - baseline.at) / 3600000;
    const perHour = (delta) => (hours > 0 ? delta / hours : NaN);
    const heap = end.heap - baseline.heap;
    checks.push(['page script heap within 5 MB of the two-minute mark', `${baseline.heap.toFixed(1)} → ${end.heap.toFixed(1)} MB`,
      Math.abs(heap) <= 5]);
    if (road === 'bridge') {
      const growth = perHour(end.windowsPrivate - baseline.windowsPrivate);
      checks.push(['bridge handles within 50 of the two-minute mark', `${baseline.handles} (${baseline.handleTypes}) → ` +
        `${end.handles} (${end.handleTypes})`, end.handles - baseline.handles <= 50]);
      checks.push(['bridge threads within 4 of the two-minute mark', `${baseline.threads} → ${end.threads}`,
        end.threads - baseline.threads <= 4]);
      checks.push(['bridge memory grows ≤ 2 MB an hour', `${baseline.windowsPrivate.toFixed(1)} → ${end.windowsPrivate.toFixed(1)} MB ` +
        `(${growth.toFixed(1)} MB/h; ${baseline.memory.toFixed(1)} → ${end.memory.toFixed(1)} MB private pages)`,
      end.windowsPrivate - baseline.windowsPrivate <= Math.max(2, 2 * hours)]);
    } else {
      // Growth of each worker that lived from the two-minute mark to the end; a worker that was
      // replaced or added in between is named, not counted as growth.
      const kept = Object.keys(baseline.workers).filter((pid) => pid in end.workers);
      const growths = kept.map((pid) => ({ pid, from: baseline.workers[pid], to: end.workers[pid] }));
      const gone = Object.keys(baseline.workers).filter((pid) => !(pid in end.workers));
      const added = Object.keys(end.workers).filter((pid) => !(pid in baseline.workers));
      const figure = growths.map((g) => `worker ${g.pid} ${g.from.toFixed(1)} → ${g.to.toFixed(1)} MB (${perHour(g.to - g.from).toFixed(1)} MB/h)`)
        .join('; ') + (gone.length ? `; gone ${gone.join(', ')}` : '') + (added.length ? `; new ${added.join(', ')}` : '') +
        `; cache ${baseline.cache.toFixed(1)} → ${end.cache.toFixed(1)} MB`;
      checks.push(['each host worker\'s memory grows ≤ 2 MB an hour', figure,
        growths.length > 0 && growths.every((g) => g.to - g.from <= Math.max(2, 2 * hours))]);
    }
  }
  console.log('  targets:');
  for (const [what, figure, ok] of checks) console.log(`    ${verdict(ok)}: ${what}: ${figure}`);
  // A bound of "the first two minutes" needs a run of more than two.
  if (!baseline) console.log('    (the run ended before its two-minute mark: no bounds on growth)');
}

main().catch((error) => { console.error(error); process.exitCode = 1; }).finally(() => {
  try { ip('link', 'set', 'lo', 'up'); } catch (e) { /* as it was */ }
  for (const channel of CHANNELS) stopEncoder(channel);
  server.close();
  for (const socket of sockets) socket.destroy();
  fs.rmSync(WORK, { recursive: true, force: true });
});
