// The player host in a real browser: Debian's chromium, headless, against the running nginx and
// the live sample stream (player-host/start.sh). The program's own address comes from the file
// named by VELMO_PLAYER_ADDRESS_FILE (written by the program's address tool under Wine).
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const http = require('http');
const { checkAll } = require('./check-es5.js');
const { HOST, composedAddress, programAddress, launch, open, expectPlaying, expectStatus } = require('./browser.js');

// The engines the page meets: one that plays HLS itself (this chromium), and the web-browser
// control's, which needs the page's plug-in, in a newer and an older form.
const ENGINES = ['native HLS', 'HLS plug-in', 'old engine'];

let browser;

before(async () => {
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
});

function head(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (response) => { response.resume(); resolve(response); }).on('error', reject);
  });
}

test('the address the program composes for the sample channel plays the live stream', async (t) => {
  const address = programAddress();
  assert.ok(address.startsWith(`${HOST}/ckplayer/ckplayer.swf?`), address);
  for (const engine of ENGINES) {
    await t.test(engine, async () => {
      const { page, requests } = await open(browser, address, engine);
      const state = await expectPlaying(page);
      assert.strictEqual(state.state, 'playing');
      assert.strictEqual(state.status, '');
      const pluginLoaded = requests.includes(`${HOST}/ckplayer/jym3u8.swf`);
      assert.strictEqual(pluginLoaded, engine !== 'native HLS', 'the plug-in named by f is loaded only when needed');
      assert.ok(requests.includes(`${HOST}/live/sample/index.m3u8`), 'the stream named by a was requested');
      assert.ok(await page.isVisible('#live'), 'lv=1 marks the stream live');
      const box = await page.locator('#frame').boundingBox();
      assert.ok(Math.abs(box.width / box.height - 16 / 9) < 0.01, `wh=16:9 gives the frame ${box.width} x ${box.height}`);
      await page.close();
    });
  }
});

test('failures show their message in Chinese and English', async (t) => {
  const cases = [
    { name: 'stream 404', channel: '127.0.0.1/live/missing.m3u8', english: 'The stream is unreachable or offline', chinese: '直播流无法访问或已停播' },
    { name: 'stream host down', channel: '127.0.0.1:9/live/sample/index.m3u8', english: 'The stream is unreachable or offline', chinese: '直播流无法访问或已停播', engines: ['native HLS'] },
    { name: 'no stream address', address: `${HOST}/ckplayer/ckplayer.swf?c=0&p=1`, english: 'No stream address given', chinese: '地址里没有直播流' },
  ];
  for (const engine of ENGINES) {
    for (const c of cases.filter((c) => !c.engines || c.engines.includes(engine))) {
      await t.test(`${c.name}, ${engine}`, async () => {
        const { page } = await open(browser, c.address || composedAddress(c.channel), engine);
        const state = await expectStatus(page, c.english);
        assert.ok(state.status.includes(c.chinese), state.status);
        if (c.channel) assert.match(state.status, /reconnecting in \d+ s \(attempt \d+\)/);
        await page.close();
      });
    }
  }
});

test('an engine with neither HLS nor media source extensions is told so', async () => {
  const { page } = await open(browser, programAddress(), 'no HLS');
  const state = await expectStatus(page, 'This browser cannot play HLS streams');
  assert.ok(state.status.includes('此浏览器无法播放 HLS 直播流'), state.status);
  await page.close();
});

test('a stream address with "&" (and a literal "+") is joined again, said so, and plays', async (t) => {
  for (const engine of ENGINES) {
    await t.test(engine, async () => {
      const { page, requests } = await open(browser, composedAddress('127.0.0.1/live/sample/index.m3u8?token=1+2&user=2'), engine);
      const state = await expectPlaying(page);
      assert.ok(state.notice.includes('contained "&"'), state.notice);
      assert.ok(requests.includes(`${HOST}/live/sample/index.m3u8?token=1+2&user=2`), requests.join('\n'));
      await page.close();
    });
  }
});

test('a plug-in on another host is never loaded: the page uses its own copy', async () => {
  const address = composedAddress('127.0.0.1/live/sample/index.m3u8').replace(/&f=[^&]*/, '&f=http://plugin.invalid/hls.js');
  const { page, requests } = await open(browser, address, 'HLS plug-in');
  await expectPlaying(page);
  assert.ok(!requests.some((url) => url.startsWith('http://plugin.invalid')), requests.join('\n'));
  assert.ok(requests.includes(`${HOST}/ckplayer/jym3u8.swf`));
  await page.close();
});

test('the host serves the page and the plug-in with their types, the page uncached', async () => {
  const page = await head(`${HOST}/ckplayer/ckplayer.swf`);
  assert.strictEqual(page.headers['content-type'], 'text/html; charset=utf-8');
  assert.strictEqual(page.headers['x-ua-compatible'], 'IE=edge');
  assert.match(page.headers['cache-control'], /no-store/);
  const plugin = await head(`${HOST}/ckplayer/jym3u8.swf`);
  assert.strictEqual(plugin.headers['content-type'], 'application/javascript');
  const playlist = await head(`${HOST}/live/sample/index.m3u8`);
  assert.strictEqual(playlist.headers['access-control-allow-origin'], '*');
});

test('the page script and the plug-in are ES5', () => {
  assert.deepStrictEqual(checkAll(), ['player.html script 1', 'hls-plugin.js']);
});
