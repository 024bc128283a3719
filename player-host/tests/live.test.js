// Live byte streams (MPEG-TS as udpxy sends it, HTTP-FLV) and files through the player host's
// relay: one upstream connection per stream whatever the crowd, closed once nobody asks; a slow
// viewer skips ahead instead of holding anyone back; the relay's rules hold for pieces as for
// anything it fetches. Stream servers are ours, on loopback, without CORS headers.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const { HOST, ENGINE_SETUP, composedAddress, launch, open, fetchAnswer, closeLeftPages, expectPlaying } = require('./browser.js');
const { startFormatServer } = require('./formats.js');

// Allowed in tests/host-settings.env; 8487 is the program's own test of the same servers.
const PORT = 8488;
const PLUGIN_ENGINES = ['HLS plug-in', 'old engine'];
const GROUP = `127.0.0.1:${PORT}/rtp/127.0.0.11:1234`;

let browser;
let formats;

before(async () => {
  formats = await startFormatServer(PORT);
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (formats) formats.close();
});

const piece = (number, stream = GROUP, options = '') => `${HOST}/relay/${options}live-${number}/http/${stream}`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function expectGroupClosed(seconds) {
  const deadline = Date.now() + seconds * 1000;
  while (formats.groupClients() > 0) {
    assert.ok(Date.now() < deadline, `upstream connections still open: ${formats.groupClients()}`);
    await sleep(500);
  }
}

test('live MPEG-TS (udpxy, joined mid-stream, and at an address that names no format), live FLV and DASH play through the host\'s relay, an MP4 file from its server', async (t) => {
  await closeLeftPages(browser);
  const cases = [
    { name: 'udpxy, joined mid-stream', channel: GROUP, live: true },
    { name: 'live TS at an address that names no format', channel: `127.0.0.1:${PORT}/stream?id=7`, live: true },
    { name: 'live FLV', channel: `127.0.0.1:${PORT}/live/channel.flv`, live: true },
    { name: 'an MP4 file', channel: `127.0.0.1:${PORT}/file/clip.mp4`, live: false },
    { name: 'live DASH (SegmentTimeline)', channel: `127.0.0.1:${PORT}/dash/live/manifest.mpd`, live: false, relayed: true },
    { name: 'DASH on demand (SegmentTemplate, two representations)', channel: `127.0.0.1:${PORT}/dash/vod/manifest.mpd`, live: false, relayed: true },
    { name: 'DASH on demand (SegmentBase, ranges)', channel: `127.0.0.1:${PORT}/dash/base/manifest.mpd`, live: false, relayed: true },
  ];
  for (const c of cases) {
    for (const engine of PLUGIN_ENGINES) {
      await t.test(`${c.name}, ${engine}`, async () => {
        const { page, requests } = await open(browser, composedAddress(c.channel), engine);
        await expectPlaying(page);
        assert.strictEqual(await page.evaluate(() => window.__playsWithoutSource), 0, 'asked to play before the video had its source');
        // A file needs no relay here: the video element reads other sites without CORS. An address
        // that names no format is tried directly first, as any HLS channel is.
        const streamRequests = requests.filter((url) => !url.startsWith(`${HOST}/ckplayer/`));
        streamRequests.splice(0, streamRequests.findIndex((url) => url.startsWith(`${HOST}/relay/`)));
        if (c.relayed) assert.ok(streamRequests.length > 2 && streamRequests.every((url) => url.startsWith(`${HOST}/relay/`)), streamRequests.join('\n'));
        if (c.live) {
          assert.ok(streamRequests.every((url) => url.startsWith(`${HOST}/relay/`)), streamRequests.join('\n'));
          assert.ok(streamRequests.filter((url) => /\/relay\/live-\d+\//.test(url)).length >= 3, streamRequests.join('\n'));
        }
        await page.close();
      });
    }
  }
});

test('viewers of one live stream share one upstream connection, closed after the last leaves', async () => {
  await closeLeftPages(browser);
  await expectGroupClosed(30);
  const pages = [];
  for (const engine of ['HLS plug-in', 'old engine', 'HLS plug-in']) pages.push((await open(browser, composedAddress(GROUP), engine)).page);
  for (const page of pages) await expectPlaying(page);
  assert.strictEqual(formats.groupClients(), 1);
  for (const page of pages) await page.close();
  await expectGroupClosed(30);
});

test('a viewer who falls behind skips to the newest key frame; the others go on meanwhile', async () => {
  const edge = await fetchAnswer(piece('edge'));
  assert.strictEqual(edge.status, 200, edge.body.toString());
  assert.strictEqual(edge.headers['x-velmo-stream'], 'ts');
  assert.strictEqual(edge.body[0], 0x47);
  const joined = Number(edge.headers['x-velmo-piece']);
  // The fast viewer reads on for 12 s, longer than the relay keeps; the slow one reads nothing.
  let fast = joined;
  const until = Date.now() + 12000;
  while (Date.now() < until) {
    const next = await fetchAnswer(piece(fast + 1));
    assert.strictEqual(next.status, 200);
    assert.strictEqual(Number(next.headers['x-velmo-piece']), fast + 1, 'the fast viewer gets every piece in turn');
    fast += 1;
  }
  assert.ok(fast - joined > 30, `pieces in 12 s: ${fast - joined}`);
  const slow = await fetchAnswer(piece(joined + 1));
  assert.strictEqual(slow.status, 200);
  assert.ok(Number(slow.headers['x-velmo-piece']) > joined + 1, 'the slow viewer skipped ahead');
  assert.ok(Number(slow.headers['x-velmo-piece']) <= fast + 1);
  assert.strictEqual(formats.groupClients(), 1);
  // Far ahead of the stream: refused, not held.
  assert.strictEqual((await fetchAnswer(piece(fast + 1000))).status, 416);
});

test('pieces keep the relay\'s rules: scope, request options, and a file is no live stream', async () => {
  const refused = await fetchAnswer(piece('edge', '127.0.0.1:8463/rtp/127.0.0.11:1234'));
  assert.deepStrictEqual([refused.status, refused.headers['x-velmo-relay']], [403, 'refused']);
  const run = Date.now().toString(36);
  const options = `opt-Referer=${encodeURIComponent('http://guard.example/')}/`;
  const withOptions = await fetchAnswer(piece('edge', `127.0.0.1:${PORT}/stream?id=7&run=${run}`, options));
  assert.strictEqual(withOptions.status, 200);
  const upstream = formats.requests.filter((r) => r.path === `/stream?id=7&run=${run}`);
  assert.strictEqual(upstream.length, 1);
  assert.strictEqual(upstream[0].headers.referer, 'http://guard.example/');
  const file = await fetchAnswer(piece('edge', `127.0.0.1:${PORT}/file/clip.mp4`));
  assert.deepStrictEqual([file.status, file.headers['x-velmo-relay']], [409, 'not-live']);
  const missing = await fetchAnswer(piece('edge', `127.0.0.1:${PORT}/nothing.ts`));
  assert.strictEqual(missing.status, 404);
  // The file itself, with a channel's options, is read with ranges through the relay.
  const range = await fetchAnswer(`${HOST}/relay/${options}http/127.0.0.1:${PORT}/file/clip.mp4`, { headers: { Range: 'bytes=100-199' } });
  assert.deepStrictEqual([range.status, range.body.length, /^bytes 100-199\/\d+$/.test(range.headers['content-range'])], [206, 100, true]);
});

// A page whose live plug-in could not be loaded (the network gone a moment, a restart of the
// stream while it was) tries again as it tries the stream, instead of saying the engine cannot play.
test('a live or DASH plug-in that could not be loaded is loaded again, and the channel plays', async (t) => {
  await closeLeftPages(browser);
  for (const [name, channel, plugin] of [['live TS', GROUP, 'live-plugin.js'], ['DASH', `127.0.0.1:${PORT}/dash/vod/manifest.mpd`, 'dash-plugin.js']]) {
    await t.test(name, async () => {
      const context = await browser.newContext();
      const page = await context.newPage();
      let refused = 0;
      await page.route(`**/ckplayer/${plugin}`, (route) => (refused++ === 0 ? route.abort() : route.continue()));
      await page.addInitScript(ENGINE_SETUP['old engine']);
      await page.goto(composedAddress(channel));
      await expectPlaying(page);
      assert.strictEqual(refused, 2, 'loaded once more after it failed');
      await context.close();
    });
  }
});
