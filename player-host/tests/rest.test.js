// Resting on a row, end to end: the test build of the program (the program with the bridge linked
// in, scripts/program-bridge.sh) lists channels of a loopback stream server; its list is driven
// with real input (a row clicked, a rest, Enter) and the page it composed is played through its
// own page server and relay in this chromium. The server sees the rested channel before Enter and
// once; rows passed over with the keys it never sees.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { spawn, execFileSync } = require('child_process');
const { launch, open, fetchAnswer, expectPlaying } = require('./browser.js');

const BRIDGE_PORT = 8489;
const STREAM_PORT = 8493;
const BRIDGE = `http://127.0.0.1:${BRIDGE_PORT}`;
const FOLDER = process.env.VELMO_PLAYER_FOLDER;
const CHANNELS = ['a', 'b', 'c', 'd'];

let browser;
let program;
let origin;
let folder;

// Every channel is the same short stream (2-s segments) under its own path; requests are kept
// with the time they came.
function startOrigin(media) {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push({ path: request.url, at: Date.now() });
    const match = /^\/([a-z])\/([\w.]+)$/.exec(request.url);
    const file = match && path.join(media, match[2]);
    if (!file || !fs.existsSync(file)) {
      response.writeHead(404);
      return response.end();
    }
    response.writeHead(200, { 'Content-Type': file.endsWith('.m3u8') ? 'application/vnd.apple.mpegurl' : 'video/mp2t' });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(STREAM_PORT, '127.0.0.1', () => resolve({ server, requests })));
}

before(async () => {
  assert.ok(FOLDER, 'VELMO_PLAYER_FOLDER names the player folder');
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-rest-'));
  const media = path.join(folder, 'media');
  fs.mkdirSync(media);
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25', '-f', 'lavfi',
    '-i', 'sine=frequency=440:sample_rate=44100', '-t', '8', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-g', '25', '-c:a', 'aac', '-f', 'hls', '-hls_time', '2', '-hls_playlist_type', 'vod', path.join(media, 'index.m3u8')]);
  const run = path.join(folder, 'run');
  fs.mkdirSync(run);
  fs.cpSync(FOLDER, path.join(run, 'player'), { recursive: true });
  fs.writeFileSync(path.join(run, 'Velmo.dll'), 'Live\r\n');
  fs.writeFileSync(path.join(run, 'Live.dll'), CHANNELS.map((name) =>
    `<c src="http://127.0.0.1:${STREAM_PORT}/${name}/index.m3u8" label="${name}" />\r\n`).join(''));
  origin = await startOrigin(media);
  program = spawn('bash', [path.join(__dirname, '..', '..', 'scripts', 'program-bridge.sh'), String(BRIDGE_PORT), run],
    { stdio: ['ignore', 'inherit', 'inherit'] });
  const deadline = Date.now() + 300000;
  for (;;) {
    try {
      if ((await fetchAnswer(`${BRIDGE}/ckplayer/jym3u8.swf`)).status === 200) break;
    } catch (e) { /* not listening yet */ }
    if (program.exitCode !== null || Date.now() > deadline) assert.fail('the program with its bridge did not come up');
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (program) {
    program.kill('SIGTERM');
    await new Promise((resolve) => (program.exitCode !== null ? resolve() : program.on('exit', resolve)));
  }
  if (origin) origin.server.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

async function drive(query) {
  const answer = await fetchAnswer(`${BRIDGE}/velmo-test/drive?${query}`, { timeout: 60000 });
  const result = JSON.parse(answer.body.toString('utf8'));
  assert.ok(result.page, answer.body.toString('utf8'));
  return result;
}

const seen = (channel) => origin.requests.filter((r) => r.path.startsWith(`/${channel}/`));

test('a row rested on is fetched before Enter, and its page takes what was fetched', async () => {
  const { page, enter } = await drive('row=0&rest=800');
  assert.match(page, /jym3u8\.swf&a=http:\/\/127\.0\.0\.1:8493\/a\/index\.m3u8&s=4/);
  const before = seen('a').filter((r) => r.at < enter).map((r) => r.path);
  assert.ok(before.includes('/a/index.m3u8') && before.some((p) => p.endsWith('.ts')), `before Enter: ${before.join(' ')}`);
  const { page: played } = await open(browser, page.replace('http://127.0.0.1/', `${BRIDGE}/`), 'old engine');
  await expectPlaying(played);
  assert.strictEqual(seen('a').filter((r) => r.path === '/a/index.m3u8').length, 1, seen('a').map((r) => r.path).join(' '));
  assert.strictEqual(seen('a').filter((r) => r.path === '/a/index0.ts').length, 1, seen('a').map((r) => r.path).join(' '));
  await played.close();
});

test('rows passed over with the keys fetch nothing, and a row played at once is fetched only after Enter', async () => {
  const { page, enter } = await drive('row=0&walk=2&rest=0');
  assert.match(page, /\/c\/index\.m3u8&/);
  // This build's own control loads no page, so the row stays unplayed until chromium asks for it:
  // it may be rested on after Enter, never before.
  const { page: played } = await open(browser, page.replace('http://127.0.0.1/', `${BRIDGE}/`), 'old engine');
  await expectPlaying(played);
  assert.deepStrictEqual(seen('b').map((r) => r.path), [], 'a row passed over was fetched');
  assert.ok(seen('c').length > 0 && seen('c').every((r) => r.at >= enter), seen('c').map((r) => r.path).join(' '));
  await played.close();
});
