// Resting on a row, end to end: the test build of the program (scripts/program-bridge.sh) lists
// channels of a live stream; its list is driven with real input and the page it composes is played
// through its own page server and relay in headless chromium (the old engine), in a tab opened
// before the key goes down, as the program's control is. Times from Enter (or the remote's key) to
// the first picture that moves, for a row rested on for 0.5 s and for 1 s and for a cold zap (the
// remote's channel key, which never rests), over a shaped link between the relay and the stream
// server (100 ms round trip, 8 Mbit/s, shaped in front of the server) and on loopback; ffmpeg's
// first frame of the same stream over the same link, process start included; on loopback also the
// stock plug-in's bare page from navigation. Where the time goes (Enter to the page request, page,
// plug-in, playlist, first segment, picture), and what resting costs: the bytes fetched and never
// played for a user who walks down 20 rows with the arrow keys, resting on every fifth.
// Medians of VELMO_BENCH_RUNS runs (default 3). Needs VELMO_PLAYER_FOLDER.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { spawn } = require('child_process');
const { chromium } = require('playwright-core');
const { ENGINE_SETUP, fetchAnswer } = require('../tests/browser.js');
const { watchFirstMovingFrame, median } = require('./zap.js');

const RUNS = Math.max(1, Number(process.env.VELMO_BENCH_RUNS) || 3);
const BRIDGE_PORT = 8497, SHAPED_PORT = 8494, PLAIN_PORT = 8495, BARE_PORT = 8496;
const BRIDGE = `http://127.0.0.1:${BRIDGE_PORT}`;
const ROUND_TRIP_MS = 100, LINK_BYTES_PER_MS = 1000;  // 8 Mbit/s
const CHANNELS = 40;  // per link: rows 0–39 shaped, 40–79 on loopback
const TIMEOUT_MS = 30000;
// With VELMO_BENCH_TRACE=1: every run's requests (from the page request: start, first byte, end)
// and the video's events, and the stream server's requests on new or kept connections.
const TRACE = process.env.VELMO_BENCH_TRACE === '1';

// A live encoding in real time: 2-s segments, six in the playlist, about 1.2 Mbit/s.
function startEncoder(folder) {
  return spawn('ffmpeg', ['-nostdin', '-loglevel', 'error', '-re', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25', '-f', 'lavfi',
    '-i', 'sine=frequency=440:sample_rate=44100', '-c:v', 'libx264', '-preset', 'ultrafast', '-b:v', '1200k', '-pix_fmt', 'yuv420p',
    '-g', '50', '-keyint_min', '50', '-sc_threshold', '0', '-c:a', 'aac', '-b:a', '64k', '-f', 'hls', '-hls_time', '2',
    '-hls_list_size', '6', '-hls_flags', 'delete_segments+omit_endlist', path.join(folder, 'index.m3u8')], { stdio: 'ignore' });
}

// The stream server: every channel path is the same stream. On the shaped port a request waits a
// round trip (two on a new connection: its handshake) before its answer, and every answer shares
// one 8-Mbit/s link. Bytes sent are counted by channel.
function startOrigin(port, media, shaped) {
  const sent = {};
  let linkFreeAt = 0;
  const server = http.createServer((request, response) => {
    const match = /^\/(\w+)\/([\w.]+)$/.exec(request.url);
    const file = match && path.join(media, match[2]);
    const body = file && fs.existsSync(file) ? fs.readFileSync(file) : null;
    const answer = () => {
      if (!body) {
        response.writeHead(404, { 'Access-Control-Allow-Origin': '*' });
        return response.end();
      }
      response.writeHead(200, { 'Content-Type': file.endsWith('.m3u8') ? 'application/vnd.apple.mpegurl' : 'video/mp2t',
        'Content-Length': body.length, 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-cache' });
      if (!shaped) {
        sent[match[1]] = (sent[match[1]] || 0) + body.length;
        return response.end(body);
      }
      const chunk = 16384;
      const sendFrom = (at) => {
        if (at >= body.length || response.destroyed) return response.end();
        const piece = body.subarray(at, at + chunk);
        const start = Math.max(Date.now(), linkFreeAt);
        linkFreeAt = start + piece.length / LINK_BYTES_PER_MS;
        setTimeout(() => {
          sent[match[1]] = (sent[match[1]] || 0) + piece.length;
          response.write(piece);
          sendFrom(at + chunk);
        }, linkFreeAt - Date.now());
      };
      sendFrom(0);
    };
    if (!shaped) return answer();
    const fresh = !request.socket.velmoUsed;
    request.socket.velmoUsed = true;
    if (TRACE) console.log(`  origin ${new Date().toISOString().slice(17, 23)} ${fresh ? 'new connection' : 'kept connection'} ${request.url}`);
    setTimeout(answer, fresh ? 2 * ROUND_TRIP_MS : ROUND_TRIP_MS);
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve({ server, sent })));
}

// The plug-in's getting-started page, for the stock figure on loopback.
function startBarePage(stream) {
  const plugin = fs.readFileSync(path.join(__dirname, '..', 'www', 'hls-plugin.js'));
  const page = `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><video id="video" controls></video>
<script src="/hls-plugin.js"></script><script>
var video = document.getElementById('video'); var hls = new Hls();
hls.loadSource(${JSON.stringify(stream)}); hls.attachMedia(video);
hls.on(Hls.Events.MANIFEST_PARSED, function () { video.play(); });
</script></body></html>`;
  const server = http.createServer((request, response) => {
    if (request.url === '/hls-plugin.js') {
      response.writeHead(200, { 'Content-Type': 'application/javascript' });
      return response.end(plugin);
    }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(page);
  });
  return new Promise((resolve) => server.listen(BARE_PORT, '127.0.0.1', () => resolve(server)));
}


// The page's milestones, for a trace: requests sent, the plug-in run, the media source and its
// appends, the document's states and the video's events.
function traceVideo() {
  window.__trace = [];
  const mark = (what, detail) => window.__trace.push([performance.now(), what, detail]);
  let hls;
  Object.defineProperty(window, 'Hls', { configurable: true, get() { return hls; }, set(value) { mark('plug-in run', ''); hls = value; } });
  const createObjectURL = URL.createObjectURL;
  URL.createObjectURL = function () { mark('media source attached', ''); return createObjectURL.apply(this, arguments); };
  const appendBuffer = SourceBuffer.prototype.appendBuffer;
  SourceBuffer.prototype.appendBuffer = function (data) { mark('append', data.byteLength); return appendBuffer.apply(this, arguments); };
  const addSourceBuffer = MediaSource.prototype.addSourceBuffer;
  MediaSource.prototype.addSourceBuffer = function (type) { mark('source buffer', type); return addSourceBuffer.apply(this, arguments); };
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function () { mark('xhr sent', ''); return send.apply(this, arguments); };
  const appendChild = Node.prototype.appendChild;
  Node.prototype.appendChild = function (child) { if (child && child.tagName === 'SCRIPT') mark('script added', child.src.slice(-20)); return appendChild.apply(this, arguments); };
  document.addEventListener('readystatechange', () => mark('ready state', document.readyState));
  document.addEventListener('DOMContentLoaded', () => {
    mark('document parsed', '');
    const video = document.querySelector('video');
    const where = () => {
      let ranges = '';
      for (let i = 0; i < video.buffered.length; i++) ranges += ` ${video.buffered.start(i).toFixed(2)}–${video.buffered.end(i).toFixed(2)}`;
      return `${video.currentTime.toFixed(2)}, buffered${ranges}`;
    };
    for (const event of ['loadedmetadata', 'canplay', 'playing', 'seeking', 'seeked', 'waiting'])
      video.addEventListener(event, () => mark(event, where()));
  });
}

// A tab in a fresh profile, as the old engine, watching for the first moving picture.
async function freshTab(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(ENGINE_SETUP['old engine']);
  await page.addInitScript(watchFirstMovingFrame);
  return { context, page };
}

// Plays the next page the program composes in a fresh context opened before the key goes down, as
// the program's control is there before it: the tab waits at the bridge (`/velmo-test/next-page`)
// and is redirected to the page the moment the program composes it. `driven` presses the key.
// The wall-clock times of the page request and of its first moving picture, and where the time
// went after the request.
async function play(browser, driven) {
  const { context, page } = await freshTab(browser);
  try {
    if (TRACE) await page.addInitScript(traceVideo);
    const navigated = page.goto(`${BRIDGE}/velmo-test/next-page`, { timeout: 60000 });
    const drove = await driven();
    await navigated;
    const deadline = Date.now() + TIMEOUT_MS;
    for (;;) {
      const state = JSON.parse(await page.evaluate(() => JSON.stringify({
        zap: window.__zap, origin: performance.timeOrigin,
        entries: performance.getEntriesByType('resource').map((e) => ({ name: e.name, end: e.responseEnd })),
        navigation: performance.getEntriesByType('navigation')[0] || null,
      })));
      if (state.zap) {
        // The page's own request starts where the bridge's redirect ended.
        const requested = state.navigation ? state.navigation.redirectEnd || state.navigation.fetchStart : 0;
        if (TRACE) {
          const [requests, events] = JSON.parse(await page.evaluate(() => JSON.stringify([performance.getEntriesByType('resource').map((e) =>
            [e.name.replace(/^https?:\/\/[^/]+/, '').slice(0, 90), e.startTime, e.responseStart, e.responseEnd]), window.__trace || []])));
          const at = (t) => String(Math.round(t - requested)).padStart(5);
          for (const [name, start, first, end] of requests) console.log(`  ${at(start)} ${at(first)} ${at(end)}  ${name}`);
          for (const [time, what, detail] of events) console.log(`  ${at(time)}  ${what} ${detail}`);
          console.log(`  ${at(state.zap)}  moving picture`);
        }
        const firstOf = (pattern) => { const e = state.entries.find((x) => pattern.test(x.name)); return e ? e.end - requested : null; };
        return { enter: drove.enter, request: state.origin + requested, picture: state.origin + state.zap, steps: {
          page: state.navigation ? state.navigation.responseEnd - requested : null, plugin: firstOf(/jym3u8\.swf|hls-plugin\.js/),
          playlist: firstOf(/\.m3u8/), segment: firstOf(/\.ts(\?|$)/), picture: state.zap - requested } };
      }
      if (Date.now() > deadline) return null;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  } finally {
    await context.close();
  }
}

// The stock plug-in's bare page from navigation to its first moving picture.
async function playBare(browser, address) {
  const { context, page } = await freshTab(browser);
  try {
    await page.goto(address);
    for (const deadline = Date.now() + TIMEOUT_MS; Date.now() < deadline;) {
      const zap = await page.evaluate(() => window.__zap);
      if (zap) return zap;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return null;
  } finally {
    await context.close();
  }
}

// Not spawnSync: the stream servers answer from this process.
function ffmpegFirstFrame(stream) {
  const started = process.hrtime.bigint();
  return new Promise((resolve) => {
    const child = spawn('ffmpeg', ['-nostdin', '-v', 'error', '-i', stream, '-frames:v', '1', '-f', 'null', '-'], { stdio: 'ignore' });
    const timer = setTimeout(() => child.kill('SIGKILL'), TIMEOUT_MS);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve(code === 0 ? Number(process.hrtime.bigint() - started) / 1e6 : null);
    });
  });
}

async function drive(query) {
  const answer = await fetchAnswer(`${BRIDGE}/velmo-test/${query}`, { timeout: 60000 });
  if (answer.status !== 200) throw new Error(`${query}: ${answer.status} ${answer.body.toString('utf8')}`);
  return JSON.parse(answer.body.toString('utf8'));
}


async function main() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-rest-bench-'));
  const media = path.join(folder, 'media');
  fs.mkdirSync(media);
  const encoder = startEncoder(media);
  const run = path.join(folder, 'run');
  fs.mkdirSync(run);
  fs.cpSync(process.env.VELMO_PLAYER_FOLDER, path.join(run, 'player'), { recursive: true });
  const rows = [];
  for (let i = 0; i < CHANNELS; i++) rows.push(`<c src="http://127.0.0.1:${SHAPED_PORT}/s${i}/index.m3u8" label="s${i}" />`);
  for (let i = 0; i < CHANNELS; i++) rows.push(`<c src="http://127.0.0.1:${PLAIN_PORT}/p${i}/index.m3u8" label="p${i}" />`);
  fs.writeFileSync(path.join(run, 'Velmo.dll'), 'Live\r\n');
  fs.writeFileSync(path.join(run, 'Live.dll'), rows.join('\r\n') + '\r\n');
  const shaped = await startOrigin(SHAPED_PORT, media, true);
  const plain = await startOrigin(PLAIN_PORT, media, false);
  const bare = await startBarePage(`http://127.0.0.1:${PLAIN_PORT}/bare/index.m3u8`);
  const program = spawn('bash', [path.join(__dirname, '..', '..', 'scripts', 'program-bridge.sh'), String(BRIDGE_PORT), run],
    { stdio: ['ignore', 'inherit', 'inherit'] });
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'] });
  const results = {};
  const note = (key, value) => (results[key] = results[key] || []).push(value);
  try {
    for (const deadline = Date.now() + 300000; ;) {
      try { if ((await fetchAnswer(`${BRIDGE}/ckplayer/jym3u8.swf`)).status === 200) break; } catch (e) { /* not yet */ }
      if (program.exitCode !== null || Date.now() > deadline) throw new Error('the program with its bridge did not come up');
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    while ((fs.existsSync(path.join(media, 'index.m3u8')) ? fs.readFileSync(path.join(media, 'index.m3u8'), 'utf8').split('#EXTINF').length - 1 : 0) < 4)
      await new Promise((resolve) => setTimeout(resolve, 500));
    const measure = async (key, query) => {
      const played = await play(browser, () => drive(`${query}${query.includes('?') ? '&' : '?'}waiting=1`));
      if (!played) return note(key, null);
      note(key, played.picture - played.enter);
      note(`${key}|fromRequest`, played.picture - played.request);
      note(`${key}|toNavigation`, played.request - played.enter);
      for (const [step, at] of Object.entries(played.steps)) note(`${key}|${step}`, at);
    };
    let row = 0;
    for (let r = 0; r < RUNS; r++) {
      for (const [link, base] of [['shaped', 0], ['loopback', CHANNELS]]) {
        // A rest of 0.5 s on a row, Enter; then the remote's key to the next row, which starts cold;
        // then a rest of 1 s, long enough for the first segment to be in before Enter.
        await measure(`${link}|rested`, `drive?row=${base + row}&rest=500`);
        await measure(`${link}|cold`, 'remote');
        await measure(`${link}|rested 1 s`, `drive?row=${base + row + 2}&rest=1000`);
        const port = link === 'shaped' ? SHAPED_PORT : PLAIN_PORT;
        note(`${link}|ffmpeg`, await ffmpegFirstFrame(`http://127.0.0.1:${port}/f${r}/index.m3u8`));
      }
      note('loopback|bare', await playBare(browser, `http://127.0.0.1:${BARE_PORT}/`));
      row += 3;
    }
    // What resting costs: 20 rows walked from a row of the loopback link, a rest on every fifth.
    const walkFrom = CHANNELS + row + 1;
    await drive(`drive?row=${walkFrom}&rest=0`);  // played: the walk starts on the row playing
    const before = { ...plain.sent };
    await drive('walk?rows=20&every=5&rest=500&gap=100');
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const walked = Object.entries(plain.sent).filter(([name, bytes]) => /^p\d+$/.test(name) && bytes !== (before[name] || 0));
    const fetched = walked.reduce((sum, [name, bytes]) => sum + bytes - (before[name] || 0), 0);
    const ms = (v) => (v === null ? 'n/a' : `${Math.round(v)} ms`);
    const ratio = (a, b) => (a === null || !b ? 'n/a' : `${(a / b).toFixed(2)} ×`);
    const m = (key) => median(results[key] || []);
    console.log(`resting on a row, ${RUNS} runs, medians; shaped: ${ROUND_TRIP_MS} ms round trip, 8 Mbit/s between the relay and the stream server`);
    for (const link of ['shaped', 'loopback']) {
      const ffmpeg = m(`${link}|ffmpeg`);
      console.log(`  ${link}: ffmpeg's first frame ${ms(ffmpeg)}`);
      for (const kind of ['rested', 'cold', 'rested 1 s']) {
        const key = `${link}|${kind}`;
        const steps = ['page', 'plugin', 'playlist', 'segment', 'picture'].map((s) => `${s} ${ms(m(`${key}|${s}`))}`).join(', ');
        const fromRequest = m(`${key}|fromRequest`);
        console.log(`    ${kind.padEnd(10)} Enter to picture ${ms(m(key))} (${ratio(m(key), ffmpeg)} ffmpeg); page request to picture ` +
          `${ms(fromRequest)} (${ratio(fromRequest, ffmpeg)} ffmpeg${link === 'loopback' ? `, ${ratio(fromRequest, m('loopback|bare'))} the bare page` : ''})`);
        console.log(`               Enter to the page request ${ms(m(`${key}|toNavigation`))}, then from the request: ${steps}`);
      }
    }
    console.log(`  loopback: the stock plug-in's bare page, navigation to picture ${ms(m('loopback|bare'))}`);
    console.log(`  a walk of 20 rows with the arrow keys, 0.1 s a row, 0.5 s on every fifth: ${walked.length} channels fetched and not played, ${(fetched / 1e6).toFixed(2)} MB`);
    console.log(`  runs (ms): ${JSON.stringify(Object.fromEntries(Object.entries(results).filter(([k]) => k.split('|').length === 2).map(([k, v]) => [k, v.map((x) => x && Math.round(x))])))}`);
  } finally {
    await browser.close();
    program.kill('SIGTERM');
    encoder.kill('SIGKILL');
    shaped.server.close();
    plain.server.close();
    bare.close();
    await new Promise((resolve) => (program.exitCode !== null ? resolve() : program.on('exit', resolve)));
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
