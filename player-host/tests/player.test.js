// The player host in a real browser: Debian's chromium, headless, against the running nginx and
// the live sample stream (player-host/start.sh). The program's own address comes from the file
// named by VELMO_PLAYER_ADDRESS_FILE (written by the program's address tool under Wine).
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { checkAll } = require('./check-es5.js');
const { HOST, ENGINE_SETUP, composedAddress, programAddress, launch, open, fetchAnswer, expectPlaying, expectStatus } = require('./browser.js');
const { startOrigin } = require('./origins.js');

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


const SAMPLE_CHANNEL = '127.0.0.1/live/sample/index.m3u8';
const STALLING_PORT = 8466;
let stalling;

// Address checks after a page plays: the frame's aspect, the stream requested, the plug-in used.
async function frameRatio(page) {
  const box = await page.locator('#frame').boundingBox();
  return box.width / box.height;
}

test('the address the program composes for a channel without request options is exactly prefix, address and suffix', () => {
  assert.strictEqual(programAddress(), composedAddress(SAMPLE_CHANNEL));
});

test('pages that play', async (t) => {
  stalling = await startOrigin(STALLING_PORT);
  const cases = [
    { name: 'the address the program composes for the sample channel', address: () => programAddress(),
      engines: ENGINES, stream: `${HOST}/live/sample/index.m3u8`, ratio: 16 / 9, live: true },
    { name: 'another aspect ratio', address: () => composedAddress(SAMPLE_CHANNEL).replace('wh=16:9', 'wh=4:3'),
      engines: ['HLS plug-in'], stream: `${HOST}/live/sample/index.m3u8`, ratio: 4 / 3, live: true },
    { name: 'a stream address with two "&" and a literal "+", joined again and said so',
      address: () => composedAddress(`${SAMPLE_CHANNEL}?token=1+2&user=2&x=3`), engines: ENGINES,
      stream: `${HOST}/live/sample/index.m3u8?token=1+2&user=2&x=3`, notice: 'contained "&"' },
    { name: 'a plug-in on another host is never loaded: the page uses its own copy',
      address: () => composedAddress(SAMPLE_CHANNEL).replace(/&f=[^&]*/, '&f=http://plugin.invalid/hls.js'),
      engines: ['HLS plug-in'], stream: `${HOST}/live/sample/index.m3u8`, notRequested: 'http://plugin.invalid' },
    { name: 'a plug-in named inside the relay is never loaded: the page uses its own copy',
      address: () => composedAddress(SAMPLE_CHANNEL).replace(/&f=[^&]*/, `&f=${HOST}/relay/http/127.0.0.1:8461/hostile/script.js`),
      engines: ['HLS plug-in'], stream: `${HOST}/live/sample/index.m3u8`, notRequested: `${HOST}/relay/` },
    { name: 'a stream that stops growing shows the stall notice, and plays on when it grows again',
      address: () => composedAddress(`127.0.0.1:${STALLING_PORT}/cors/index.m3u8`), engines: ['HLS plug-in'],
      stream: `http://127.0.0.1:${STALLING_PORT}/cors/index.m3u8`, stalls: true },
  ];
  for (const c of cases) {
    for (const engine of c.engines) {
      await t.test(`${c.name}, ${engine}`, async () => {
        const address = c.address();
        assert.ok(address.startsWith(`${HOST}/ckplayer/ckplayer.swf?`), address);
        const { page, requests } = await open(browser, address, engine);
        const state = await expectPlaying(page);
        assert.deepStrictEqual([state.state, state.status], ['playing', '']);
        assert.ok(requests.includes(c.stream), `the stream named by a was requested:\n${requests.join('\n')}`);
        assert.strictEqual(requests.includes(`${HOST}/ckplayer/jym3u8.swf`), engine !== 'native HLS',
          'the page\'s own plug-in is loaded exactly when the engine has no HLS');
        if (c.live) assert.ok(await page.isVisible('#live'), 'lv=1 marks the stream live');
        if (c.ratio) assert.ok(Math.abs(await frameRatio(page) - c.ratio) < 0.01, `frame ratio ${await frameRatio(page)}`);
        if (c.notice) assert.ok(state.notice.includes(c.notice), state.notice);
        if (c.notRequested) assert.ok(!requests.some((url) => url.startsWith(c.notRequested)), requests.join('\n'));
        if (c.stalls) {
          stalling.freeze = true;
          try {
            const stalled = await expectStatus(page, 'Playback stalled, waiting for data', 40000);
            assert.ok(stalled.status.includes('播放卡住了'), stalled.status);
          } finally {
            stalling.freeze = false;
          }
          await expectPlaying(page);
        }
        await page.close();
      });
    }
  }
  stalling.server.close();
});

test('failures show their message in Chinese and English', async (t) => {
  const cases = [
    { name: 'stream 404', channel: '127.0.0.1/live/missing.m3u8', english: 'The stream is unreachable or offline', chinese: '直播流无法访问或已停播' },
    { name: 'stream host down', channel: '127.0.0.1:9/live/sample/index.m3u8', english: 'The stream is unreachable or offline', chinese: '直播流无法访问或已停播', engines: ['native HLS'] },
    { name: 'no stream address', address: `${HOST}/ckplayer/ckplayer.swf?c=0&p=1`, english: 'No stream address given', chinese: '地址里没有直播流' },
    // Internet Explorer 11 on Windows 7 and 8: no Media Source Extensions, so the system is what to change.
    { name: 'neither HLS nor media source extensions', address: programAddress(), english: 'Playing needs Windows 8.1 or later', chinese: '播放需要 Windows 8.1 或更高版本', engines: ['no HLS'] },
  ];
  for (const engine of [...ENGINES, 'no HLS']) {
    for (const c of cases.filter((c) => (c.engines || ENGINES).includes(engine))) {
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

test('a dead stream is tried again after 1, 2 and 4 seconds', async () => {
  // When each message appeared, by the page's own clock: polled from here, a busy machine would
  // shift the times by as long as a poll takes.
  const page = await browser.newPage();
  await page.addInitScript(ENGINE_SETUP['HLS plug-in']);
  await page.addInitScript(() => {
    window.statusTimes = [];
    document.addEventListener('DOMContentLoaded', () => {
      const status = document.getElementById('status');
      new MutationObserver(() => window.statusTimes.push([Date.now(), status.textContent]))
        .observe(status, { childList: true, characterData: true, subtree: true });
    });
  });
  await page.goto(composedAddress('127.0.0.1/live/missing.m3u8'));
  const seen = [];
  for (const [delay, attempt] of [[1, 1], [2, 2], [4, 3]]) {
    const wording = `reconnecting in ${delay} s (attempt ${attempt})`;
    await expectStatus(page, wording, 20000);
    seen.push(await page.evaluate((text) => window.statusTimes.find(([, shown]) => shown.indexOf(text) >= 0)[0], wording));
  }
  // The waits themselves grow, not only their wording: attempt 3 comes about 2 s after attempt 2, which came about 1 s after attempt 1.
  const [first, second] = [seen[1] - seen[0], seen[2] - seen[1]];
  assert.ok(first >= 800 && second >= first + 600, `waits of ${first} and ${second} ms`);
  await page.close();
});

test('a channel that stays away is tried again at most 10 s apart, for as long as the page is open', async () => {
  const page = await browser.newPage();
  await page.addInitScript(ENGINE_SETUP['HLS plug-in']);
  // The page's clock runs at the test's word: an evening of retries in a few seconds.
  await page.clock.install();
  await page.goto(composedAddress('127.0.0.1/live/missing.m3u8'));
  const delays = [];
  for (let attempt = 1; attempt <= 12; attempt++) {
    const state = await expectStatus(page, `(attempt ${attempt})`, 20000);
    const delay = Number(/reconnecting in (\d+) s \(attempt \d+\)/.exec(state.status)[1]);
    delays.push(delay);
    await page.clock.runFor(delay * 1000);
  }
  assert.deepStrictEqual(delays, [1, 2, 4, 8, 10, 10, 10, 10, 10, 10, 10, 10]);
  await page.close();
});

test('the host serves the page and the plug-in with their types, the page uncached', async () => {
  const page = await fetchAnswer(`${HOST}/ckplayer/ckplayer.swf`);
  assert.strictEqual(page.headers['content-type'], 'text/html; charset=utf-8');
  assert.strictEqual(page.headers['x-ua-compatible'], 'IE=edge');
  assert.match(page.headers['cache-control'], /no-store/);
  const plugin = await fetchAnswer(`${HOST}/ckplayer/jym3u8.swf`);
  assert.strictEqual(plugin.headers['content-type'], 'application/javascript');
  const playlist = await fetchAnswer(`${HOST}/live/sample/index.m3u8`);
  assert.strictEqual(playlist.headers['access-control-allow-origin'], '*');
});

test('the page and the plug-in arrive compressed to a client that accepts it, whole to one that does not', async () => {
  const files = { '/ckplayer/ckplayer.swf': 'player.html', '/ckplayer/jym3u8.swf': 'hls-plugin.js' };
  for (const [address, file] of Object.entries(files)) {
    const original = fs.readFileSync(path.join(__dirname, '..', 'www', file));
    const plain = await fetchAnswer(`${HOST}${address}`);
    assert.strictEqual(plain.headers['content-encoding'], undefined, address);
    assert.ok(plain.body.equals(original), `${address}: the plain answer is the file`);
    const compressed = await fetchAnswer(`${HOST}${address}`, { headers: { 'Accept-Encoding': 'gzip, deflate' } });
    assert.strictEqual(compressed.headers['content-encoding'], 'gzip', address);
    assert.match(compressed.headers.vary || '', /Accept-Encoding/i, address);
    assert.ok(compressed.body.length < original.length / 2, `${address}: ${compressed.body.length} of ${original.length} bytes`);
    assert.ok(zlib.gunzipSync(compressed.body).equals(original), `${address}: the compressed answer is the file`);
  }
});

test('the page script and the plug-in are ES5', () => {
  assert.deepStrictEqual(checkAll(), ['player.html script 1', 'hls-plugin.js', 'live-plugin.js', 'dash-plugin.js']);
});

test('the old engine lacks, for the page\'s own scripts, what Internet Explorer 11 lacks, and has its collections; each plug-in makes them sound before it runs', async (t) => {
  // A page of its own whose script runs as the page loads, not from within Playwright's calls;
  // then one of the plug-ins, and the same questions again.
  const CHECKS = `
    window.missing = [typeof Promise, typeof fetch, typeof Symbol, typeof Array.from, typeof Object.assign,
      typeof ''.startsWith, typeof Number.isFinite, typeof Math.trunc, typeof new Uint8Array(1).slice,
      typeof new XMLHttpRequest().responseURL, typeof Element.prototype.closest, typeof WeakSet, typeof URLSearchParams,
      typeof window.crypto, typeof Element.prototype.matches, typeof document.currentScript,
      typeof MediaSource.prototype.setLiveSeekableRange, typeof SourceBuffer.prototype.changeType].join(' ');
    window.instead = [typeof window.msCrypto, typeof Element.prototype.msMatchesSelector].join(' ');
    window.throws = [function () { return new URL('http://a/'); }, function () { return new Event('x'); }]
      .map(function (f) { try { f(); return 'no'; } catch (e) { return 'yes'; } }).join(' ');
    window.collections = function () {
      var map = new Map([[1, 'one']]), set = new Set([1]), weak = new WeakMap([[window, 1]]), seen = [];
      var chained = [map.set(2, 'two') === map, set.add(2) === set, weak.set(document, 2) === weak];
      map.forEach(function (value, key) { seen.push(key + '=' + value); });
      return [new Map([[1, 1]]).size, set.size, weak.has(window), chained.join(','), typeof map.keys, typeof set.values,
        typeof map.entries, seen.join(',')].join(' ');
    };
    window.before = window.collections();`;
  const page = await browser.newPage();
  await page.addInitScript(ENGINE_SETUP['old engine']);
  await page.route(`${HOST}/engine-check`, (route) => route.fulfill({ contentType: 'text/html', body: `<script>${CHECKS}</script>` }));
  await page.goto(`${HOST}/engine-check`);
  assert.strictEqual(await page.evaluate(() => window.missing), Array(18).fill('undefined').join(' '));
  assert.strictEqual(await page.evaluate(() => window.instead), 'object function');
  assert.strictEqual(await page.evaluate(() => window.throws), 'yes yes');
  assert.strictEqual(await page.evaluate(() => window.before), '0 1 false false,false,false undefined undefined undefined 2=two');
  await page.close();
  const SOUND = '1 2 true true,true,true function function function 1=one,2=two';
  for (const plugin of ['jym3u8.swf', 'live-plugin.js', 'dash-plugin.js']) {
    await t.test(plugin, async () => {
      for (const engine of ['old engine', 'HLS plug-in']) {
        const tab = await browser.newPage();
        if (ENGINE_SETUP[engine]) await tab.addInitScript(ENGINE_SETUP[engine]);
        await tab.route(`${HOST}/engine-check`, (route) => route.fulfill({ contentType: 'text/html',
          body: `<script>${CHECKS}; window.NativeMap = Map;</script><script src="/ckplayer/${plugin}"></script>` +
            '<script>window.after = window.collections(); window.replaced = window.Map !== window.NativeMap;</script>' }));
        await tab.goto(`${HOST}/engine-check`);
        assert.strictEqual(await tab.evaluate(() => window.after), SOUND, engine);
        // An engine whose collections are sound keeps its own.
        assert.strictEqual(await tab.evaluate(() => window.replaced), engine === 'old engine', engine);
        await tab.close();
      }
    });
  }
});
