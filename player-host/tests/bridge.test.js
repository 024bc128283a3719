// The release archive's player folder (VELMO_PLAYER_FOLDER) played through the program's own
// in-process player: scripts/player-bridge.sh registers it under Wine exactly as the program does
// and answers this chromium through urlmon, so the page, its plug-in, the live files and the
// program's own relay are answered by the program's code. Stream servers are ours, on loopback,
// and send no CORS headers.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const path = require('path');
const { spawn } = require('child_process');
const { composedAddress, launch, open, fetchAnswer, closeLeftPages, playback, expectPlaying, expectStatus } = require('./browser.js');
const { startOrigin } = require('./origins.js');
const { startFormatServer } = require('./formats.js');

const FOLDER = process.env.VELMO_PLAYER_FOLDER;
const PORTS = { bridge: 8481, stream: 8482, movedTo: 8483, closed: 8484, formats: 8487, ipv6: 8486 };
// Added to loopback by test.sh: stands for a public host of an IPv6-only list.
const IPV6 = '2409:8087:1::5';
const BRIDGE = `http://127.0.0.1:${PORTS.bridge}`;
const PLUGIN_ENGINES = ['HLS plug-in', 'old engine'];

let browser;
let bridge;
let formats;
const origins = {};

// Starts the bridge (it may build first) and waits until it answers.
async function startBridge() {
  const child = spawn('bash', [path.join(__dirname, '..', '..', 'scripts', 'player-bridge.sh'), String(PORTS.bridge), FOLDER],
    { stdio: ['ignore', 'inherit', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const deadline = Date.now() + 300000;
  for (;;) {
    try {
      if ((await fetchAnswer(`${BRIDGE}/ckplayer/jym3u8.swf`)).status === 200) return { child, exited };
    } catch (e) { /* not listening yet */ }
    if (child.exitCode !== null || Date.now() > deadline) assert.fail('the bridge did not come up');
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

before(async () => {
  assert.ok(FOLDER, 'VELMO_PLAYER_FOLDER names the player folder of the release archives');
  origins.stream = await startOrigin(PORTS.stream, { redirectTarget: PORTS.movedTo });
  origins.movedTo = await startOrigin(PORTS.movedTo);
  origins.ipv6 = await startOrigin(PORTS.ipv6, { address: IPV6 });
  formats = await startFormatServer(PORTS.formats);
  bridge = await startBridge();
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  for (const origin of Object.values(origins)) origin.server.close();
  if (formats) formats.close();
  if (bridge) {
    bridge.child.kill('SIGTERM');
    await bridge.exited;
  }
});

const page = (channel) => composedAddress(channel, BRIDGE);

test('the sample clip plays to its end from the program\'s own player folder', async (t) => {
  for (const engine of ['native HLS', 'HLS plug-in', 'old engine']) {
    await t.test(engine, async () => {
      const { page: tab, requests } = await open(browser, page(`127.0.0.1:${PORTS.bridge}/live/sample/index.m3u8`), engine);
      const deadline = Date.now() + 40000;
      let state;
      while (!(state = await tab.evaluate(() => ({ ended: document.getElementById('video').ended,
        time: document.getElementById('video').currentTime }))).ended) {
        assert.ok(Date.now() < deadline, `the clip did not end: ${JSON.stringify(await playback(tab))}`);
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      assert.ok(state.time > 5, `played ${state.time} s of a 6-s clip`);
      assert.strictEqual((await playback(tab)).status, '', 'no message');
      assert.strictEqual(requests.includes(`${BRIDGE}/ckplayer/jym3u8.swf`), engine !== 'native HLS');
      assert.ok(!requests.some((url) => url.includes('/relay/')), 'the page\'s own files need no relay');
      await tab.close();
    });
  }
});

test('streams on other servers go through the program\'s relay from the first request', async (t) => {
  await closeLeftPages(browser);
  const cases = [
    { name: 'a live stream without CORS headers', channel: `127.0.0.1:${PORTS.stream}/plain/index.m3u8`, servedBy: 'stream' },
    { name: 'a playlist that moved, its segments beside its new address', channel: `127.0.0.1:${PORTS.stream}/moved/index.m3u8`,
      servedBy: 'movedTo' },
    { name: 'a server at an IPv6 literal', channel: `[${IPV6}]:${PORTS.ipv6}/plain/index.m3u8`, servedBy: 'ipv6' },
  ];
  for (const c of cases) {
    for (const engine of PLUGIN_ENGINES) {
      await t.test(`${c.name}, ${engine}`, async () => {
        const seen = Object.fromEntries(Object.entries(origins).map(([name, origin]) => [name, origin.requests.length]));
        const { page: tab, requests } = await open(browser, page(c.channel), engine);
        await expectPlaying(tab);
        const streamRequests = requests.filter((url) => !url.startsWith(`${BRIDGE}/ckplayer/`));
        assert.ok(streamRequests.length >= 2, requests.join('\n'));
        assert.ok(streamRequests.every((url) => url.startsWith(`${BRIDGE}/relay/http/${c.servedBy === 'ipv6' ? `[${IPV6}]` : '127.0.0.1'}:`)),
          `every stream request went through the relay:\n${streamRequests.join('\n')}`);
        const served = origins[c.servedBy].requests.slice(seen[c.servedBy]);
        assert.ok(served.some((r) => r.path.endsWith('.ts')), 'the stream server sent segments');
        assert.ok(served.every((r) => !r.headers.origin), 'no request of the page itself reached the stream server');
        await tab.close();
      });
    }
  }
});

test('a stream server that answers 404 or is not there: the page says offline and tries again', async (t) => {
  await closeLeftPages(browser);
  const cases = [
    { name: 'answers 404', channel: `127.0.0.1:${PORTS.stream}/gone/index.m3u8` },
    { name: 'nothing listens', channel: `127.0.0.1:${PORTS.closed}/live/index.m3u8` },
  ];
  for (const c of cases) {
    for (const engine of PLUGIN_ENGINES) {
      await t.test(`${c.name}, ${engine}`, async () => {
        const { page: tab, requests } = await open(browser, page(c.channel), engine);
        const state = await expectStatus(tab, 'reconnecting in 2 s (attempt 2)', 30000);
        assert.ok(state.status.includes('The stream is unreachable or offline'), state.status);
        assert.ok(!/relay|中转/i.test(state.status), state.status);
        const relayed = `${BRIDGE}/relay/http/${c.channel}`;
        assert.ok(requests.filter((url) => url === relayed).length >= 2, `attempts through the relay:\n${requests.join('\n')}`);
        await tab.close();
      });
    }
  }
});

test('live MPEG-TS (udpxy, and at an address that names no format), live FLV, an MP4 file and DASH play through the program\'s relay', async (t) => {
  await closeLeftPages(browser);
  const cases = [
    { name: 'udpxy, joined mid-stream', channel: `127.0.0.1:${PORTS.formats}/rtp/127.0.0.11:1234`, live: true },
    { name: 'live TS at an address that names no format', channel: `127.0.0.1:${PORTS.formats}/stream?id=7`, live: true },
    { name: 'live FLV', channel: `127.0.0.1:${PORTS.formats}/live/channel.flv`, live: true },
    { name: 'an MP4 file', channel: `127.0.0.1:${PORTS.formats}/file/clip.mp4`, live: false },
    { name: 'live DASH (SegmentTimeline)', channel: `127.0.0.1:${PORTS.formats}/dash/live/manifest.mpd`, dash: true },
    { name: 'DASH on demand (SegmentTemplate, two representations)', channel: `127.0.0.1:${PORTS.formats}/dash/vod/manifest.mpd`, dash: true },
    { name: 'DASH on demand (SegmentBase, ranges)', channel: `127.0.0.1:${PORTS.formats}/dash/base/manifest.mpd`, dash: true },
  ];
  for (const c of cases) {
    for (const engine of PLUGIN_ENGINES) {
      await t.test(`${c.name}, ${engine}`, async () => {
        const { page: tab, requests } = await open(browser, page(c.channel), engine);
        await expectPlaying(tab);
        const streamRequests = requests.filter((url) => !url.startsWith(`${BRIDGE}/ckplayer/`));
        assert.ok(streamRequests.every((url) => url.startsWith(`${BRIDGE}/relay/`)), streamRequests.join('\n'));
        assert.strictEqual(requests.includes(`${BRIDGE}/ckplayer/dash-plugin.js`), !!c.dash, 'the DASH plug-in, for DASH only');
        if (c.live) {
          assert.ok(requests.includes(`${BRIDGE}/ckplayer/live-plugin.js`), 'the live plug-in was loaded');
          assert.ok(streamRequests.filter((url) => /\/relay\/live-\d+\//.test(url)).length >= 3, streamRequests.join('\n'));
        }
        await tab.close();
      });
    }
  }
  // The page has gone: the relay closes the group's upstream connection once it is no longer asked.
  const deadline = Date.now() + 30000;
  while (formats.groupClients() > 0) {
    assert.ok(Date.now() < deadline, `upstream connections still open: ${formats.groupClients()}`);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
});

test('channels the page cannot play, or cannot play without a setting, say so and try nothing', async (t) => {
  await closeLeftPages(browser);
  const bare = (stream) => page('x').replace('a=http://x', `a=${stream}`);
  const cases = [
    { stream: 'rtp://127.0.0.11:1234', says: 'udpxy=http://router:port' },
    { stream: 'rtsp://127.0.0.1:8554/live', says: 'This player cannot play channels of this kind (RTSP)' },
    { stream: 'rtmp://127.0.0.1/live/a', says: '(RTMP)' },
    { stream: `http://127.0.0.1:${PORTS.formats}/dash/vod/encrypted.mpd`, says: 'This channel is encrypted (DRM)', fetches: true },
  ];
  for (const c of cases) {
    await t.test(c.stream, async () => {
      const { page: tab, requests } = await open(browser, bare(c.stream), 'old engine');
      await expectStatus(tab, c.says, 10000);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      if (!c.fetches) assert.ok(!requests.some((url) => url.includes('/relay/')), requests.join('\n'));
      else assert.ok(!requests.some((url) => /\.m4s$/.test(url)), 'no segment of an encrypted channel is fetched');
      await tab.close();
    });
  }
});
