// The release archive's player folder (VELMO_PLAYER_FOLDER), served at the player paths from a
// plain static server on a loopback port as the program serves it in-process: no relay there.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const http = require('http');
const { composedAddress, launch, open, playback, expectStatus } = require('./browser.js');

const FOLDER = process.env.VELMO_PLAYER_FOLDER;
const PORT = 8467;
const HOST = `http://127.0.0.1:${PORT}`;
const TYPES = { '.m3u8': 'application/vnd.apple.mpegurl', '.ts': 'video/mp2t' };

let browser;
let server;

// The same routes and types as the program's own handler; everything else is 404.
function serveFolder(folder) {
  return http.createServer((request, response) => {
    const { pathname } = new URL(request.url, HOST);
    let file = null;
    let type = 'application/octet-stream';
    if (pathname === '/ckplayer/ckplayer.swf') [file, type] = ['player.html', 'text/html; charset=utf-8'];
    else if (pathname === '/ckplayer/jym3u8.swf') [file, type] = ['hls-plugin.js', 'application/javascript'];
    else if (/^\/live\/[\w/.-]+$/.test(pathname) && !pathname.includes('..')) {
      file = pathname.slice(1);
      type = TYPES[path.extname(file)] || type;
    }
    let body = null;
    try { body = file && fs.readFileSync(path.join(folder, file)); } catch (e) { body = null; }
    response.writeHead(body ? 200 : 404, { 'Content-Type': type });
    response.end(body || '');
  });
}

before(async () => {
  assert.ok(FOLDER, 'VELMO_PLAYER_FOLDER names the player folder of the release archives');
  server = serveFolder(FOLDER);
  await new Promise((resolve) => server.listen(PORT, '127.0.0.1', resolve));
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
});

test('the sample clip plays to its end', async (t) => {
  for (const engine of ['native HLS', 'HLS plug-in', 'old engine']) {
    await t.test(engine, async () => {
      const { page, requests } = await open(browser, composedAddress('127.0.0.1:' + PORT + '/live/sample/index.m3u8', HOST), engine);
      const deadline = Date.now() + 40000;
      let state;
      while (!(state = await page.evaluate(() => ({ ended: document.getElementById('video').ended,
        time: document.getElementById('video').currentTime }))).ended) {
        assert.ok(Date.now() < deadline, `the clip did not end: ${JSON.stringify(await playback(page))}`);
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      assert.ok(state.time > 5, `played ${state.time} s of a 6-s clip`);
      const end = await playback(page);
      assert.strictEqual(end.status, '', 'no message');
      assert.strictEqual(requests.includes(`${HOST}/ckplayer/jym3u8.swf`), engine !== 'native HLS');
      await page.close();
    });
  }
});

test('a stream that cannot be reached says so, names no relay, and is tried directly again', async () => {
  const stream = 'http://127.0.0.1:9/live/index.m3u8';
  const { page, requests } = await open(browser, composedAddress('127.0.0.1:9/live/index.m3u8', HOST), 'HLS plug-in');
  const state = await expectStatus(page, 'reconnecting in 2 s (attempt 2)', 20000);
  assert.ok(state.status.includes('The stream is unreachable or offline'), state.status);
  assert.ok(!/relay|中转/i.test(state.status), state.status);
  assert.ok(requests.filter((url) => url === stream).length >= 2, `direct attempts:\n${requests.join('\n')}`);
  await page.close();
});
