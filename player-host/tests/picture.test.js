// The picture as a television: the volume and languages kept, the stream's choices, the channel's
// name over the picture, back to the live edge, the page's keys and its requests for full screen,
// in the engines the page meets. Where the program shows the page, window.external is its own
// object; here a stand-in of the same methods records what the page asks.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');
const { ENGINE_SETUP, composedAddress, open, waitFor, expectPlaying } = require('./browser.js');
const { startFormatServer } = require('./formats.js');

// Allowed in tests/host-settings.env.
const PORT = 8492;
const SAMPLE_CHANNEL = '127.0.0.1/live/sample/index.m3u8';
const CHOICES_CHANNEL = `127.0.0.1:${PORT}/choices/master.m3u8`;
const ENGINES = ['HLS plug-in', 'old engine'];

let browser;
let formats;

// Autoplay with sound allowed, as the program's control allows it: a mute is then the user's.
const CHROMIUM = { executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'] };

before(async () => {
  formats = await startFormatServer(PORT);
  browser = await chromium.launch(CHROMIUM);
});

after(async () => {
  if (browser) await browser.close();
  if (formats) formats.close();
});

// window.external as the program offers it, its settings in `kept` (as Velmo.ini would hold
// them); what the page asked is in window.programCalls.
function programStandIn({ kept: initial, full, playing = '' }) {
  {
    const calls = [];
    const settings = Object.assign({}, initial);
    window.programCalls = calls;
    window.programSettings = settings;
    window.external = {
      LoadSetting: (name) => { calls.push(['LoadSetting', name]); return settings[name] || ''; },
      SaveSetting: (name, value) => { calls.push(['SaveSetting', name, value]); settings[name] = value; return '1'; },
      FullScreen: (on) => { calls.push(['FullScreen', on === undefined ? '' : on]); return '1'; },
      IsFullScreen: () => full,
      Zap: (step) => { calls.push(['Zap', step]); },
      PlayingChannel: () => playing,
    };
  }
}

async function openWithProgram(context, address, engine, kept, playing) {
  const page = await context.newPage();
  await page.addInitScript(programStandIn, { kept, full: '0', playing });
  if (ENGINE_SETUP[engine]) await page.addInitScript(ENGINE_SETUP[engine]);
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(address);
  return { page, requests };
}

const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const videoState = (page) => page.evaluate(() => {
  const video = document.getElementById('video');
  return { volume: video.volume, muted: video.muted, paused: video.paused, time: video.currentTime };
});

test('the volume and mute chosen on one channel are there on the next and after a restart; autoplay\'s forced mute is not kept', async (t) => {
  await t.test('in a browser, by the page\'s own storage', async () => {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-profile-'));
    try {
      let context = await chromium.launchPersistentContext(profile, CHROMIUM);
      let { page } = await open(context, composedAddress(SAMPLE_CHANNEL), 'old engine');
      await expectPlaying(page);
      assert.strictEqual((await videoState(page)).volume, 1, 'a first run starts at the engine\'s default');
      await page.evaluate(() => { const video = document.getElementById('video'); video.volume = 0.3; video.muted = true; });
      await settle(800);
      ({ page } = await open(context, composedAddress(CHOICES_CHANNEL), 'HLS plug-in'));
      await expectPlaying(page);
      assert.deepStrictEqual(await videoState(page).then((s) => [s.volume, s.muted]), [0.3, true], 'the next channel');
      await context.close();
      context = await chromium.launchPersistentContext(profile, CHROMIUM);
      ({ page } = await open(context, composedAddress(SAMPLE_CHANNEL), 'old engine'));
      await expectPlaying(page);
      assert.deepStrictEqual(await videoState(page).then((s) => [s.volume, s.muted]), [0.3, true], 'after a restart');
      await context.close();
    } finally {
      fs.rmSync(profile, { recursive: true, force: true });
    }
  });

  await t.test('where the program shows the page, by the program, whichever server answered', async () => {
    const context = await browser.newContext();
    const { page } = await openWithProgram(context, composedAddress(SAMPLE_CHANNEL), 'old engine', { volume: '0.25', muted: '0' });
    await expectPlaying(page);
    assert.deepStrictEqual(await videoState(page).then((s) => [s.volume, s.muted]), [0.25, false]);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('m');
    await settle(800);
    const saved = JSON.parse(await page.evaluate(() => JSON.stringify(window.programSettings)));
    assert.deepStrictEqual([saved.volume, saved.muted], ['0.3', '1'], 'kept by the program');
    assert.strictEqual(await page.evaluate(() => localStorage.length), 0, 'nothing kept by the page\'s origin');
    await context.close();
  });

  await t.test('autoplay muted by the engine\'s rule leaves the kept choice as it was', async () => {
    const strict = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--autoplay-policy=user-gesture-required'] });
    try {
      const { page } = await openWithProgram(strict, composedAddress(SAMPLE_CHANNEL), 'HLS plug-in', { volume: '0.6', muted: '0' });
      await expectPlaying(page);
      assert.strictEqual((await videoState(page)).muted, true, 'the engine allowed autoplay only muted');
      await settle(800);
      const saved = JSON.parse(await page.evaluate(() => JSON.stringify(window.programCalls.filter((call) => call[0] === 'SaveSetting' && call[1] === 'muted'))));
      assert.deepStrictEqual(saved, [], 'the forced mute was not kept');
    } finally {
      await strict.close();
    }
  });
});

test('a stream\'s variants, audio languages and subtitles are offered and chosen; a chosen language is kept for later channels', async (t) => {
  for (const engine of ENGINES) {
    await t.test(engine, async () => {
      const context = await browser.newContext();
      let { page, requests } = await open(context, composedAddress(CHOICES_CHANNEL), engine);
      await expectPlaying(page);
      // As text: the old engine's arrays do not come back as arrays.
      const menus = async () => JSON.parse(await page.evaluate(() => JSON.stringify(['quality', 'audio', 'subtitles'].map((id) => {
        const menu = document.getElementById(id);
        return { value: menu.value, options: Array.prototype.map.call(menu.options, (o) => o.text) };
      }))));
      await waitFor(page, () => document.getElementById('audio').options.length === 2, null, 10000, 'the audio menu');
      let [quality, audio, subtitles] = await menus();
      assert.deepStrictEqual(quality, { value: '-1', options: ['自动 / Auto', '180p · 0.40 Mbit/s', '360p · 0.95 Mbit/s'] });
      assert.deepStrictEqual(audio, { value: '0', options: ['中文 (zh)', 'English (en)'] });
      assert.deepStrictEqual(subtitles, { value: 'off', options: ['关 / Off', 'English (en)'] });

      // The bar shows when the pointer moves, and is used with the keyboard.
      await page.mouse.move(100, 100);
      assert.ok(await page.isVisible('#choices'));
      await page.focus('#quality');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await waitFor(page, () => document.getElementById('quality').value === '1', null, 5000, 'the keyboard choice');
      await page.selectOption('#audio', '1');
      await page.selectOption('#subtitles', 's0');
      await waitFor(page, () => performance.getEntriesByType('resource').some((e) => /English\.m3u8$/.test(e.name)), null, 10000, 'the English audio playlist');
      await waitFor(page, () => performance.getEntriesByType('resource').some((e) => /subtitles\.m3u8$/.test(e.name)), null, 10000, 'the subtitle playlist');
      await waitFor(page, () => performance.getEntriesByType('resource').some((e) => /\/1_00\d\.ts$/.test(e.name)), null, 10000, 'the chosen variant\'s segments');
      await page.close();

      // The next channel with the same languages starts in the kept ones; the variant is its own again.
      ({ page, requests } = await open(context, composedAddress(CHOICES_CHANNEL), engine));
      await expectPlaying(page);
      await waitFor(page, () => document.getElementById('audio').value === '1' && document.getElementById('subtitles').value === 's0',
        null, 10000, 'the kept languages');
      [quality] = await menus();
      assert.strictEqual(quality.value, '-1');
      assert.ok(requests.some((url) => /English\.m3u8$/.test(url)), requests.join('\n'));
      await context.close();
    });
  }
});

test('the channel\'s name and row, as the program tells them, show for 3 s on a channel change and on entering full screen; a page without the program shows none', async () => {
  const context = await browser.newContext();
  const { page } = await openWithProgram(context, composedAddress(SAMPLE_CHANNEL), 'old engine', {}, '12.CCTV-1 综合 & 高清');
  assert.strictEqual(await page.textContent('#name'), '12  CCTV-1 综合 & 高清');
  assert.ok(await page.isVisible('#name'));
  await waitFor(page, () => getComputedStyle(document.getElementById('name')).display === 'none', null, 5000, 'the name gone');
  const shownFor = await page.evaluate(() => performance.now());
  assert.ok(shownFor > 2900, `shown for ${shownFor} ms`);
  // The program says it went full screen (the window grew): the name shows again.
  await page.evaluate(() => { window.external.IsFullScreen = () => '1'; });
  await page.setViewportSize({ width: 1000, height: 700 });
  await waitFor(page, () => getComputedStyle(document.getElementById('name')).display !== 'none', null, 3000, 'the name on full screen');
  await page.close();

  // A typed address (the program names no channel), and a browser opening the host's page.
  const typed = (await openWithProgram(context, composedAddress(SAMPLE_CHANNEL), 'old engine', {}, '')).page;
  const bare = await (await browser.newContext()).newPage();
  await bare.goto(composedAddress(SAMPLE_CHANNEL));
  for (const shown of [typed, bare]) {
    assert.strictEqual(await shown.textContent('#name'), '');
    assert.ok(!(await shown.isVisible('#name')), 'no empty box over the picture');
  }
  await bare.context().close();
  await context.close();
});

test('keys in the page: Space, M, arrows, F and I; a double-click asks the program for full screen', async () => {
  const context = await browser.newContext();
  const { page } = await openWithProgram(context, composedAddress(SAMPLE_CHANNEL), 'old engine', { volume: '0.5' });
  await expectPlaying(page);
  await page.keyboard.press(' ');
  await waitFor(page, () => document.getElementById('video').paused, null, 3000, 'paused by Space');
  await page.keyboard.press(' ');
  await waitFor(page, () => !document.getElementById('video').paused, null, 3000, 'playing again by Space');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.strictEqual((await videoState(page)).volume, 0.4);
  await page.keyboard.press('m');
  assert.strictEqual((await videoState(page)).muted, true);
  await page.keyboard.press('f');
  await page.dblclick('#video', { position: { x: 50, y: 50 } });
  const asked = JSON.parse(await page.evaluate(() => JSON.stringify(window.programCalls.filter((call) => call[0] === 'FullScreen'))));
  // This engine goes to its own full screen on a double-click as well: the page hands that to the
  // program too, as it does the engine's full-screen button.
  assert.deepStrictEqual(asked.slice(0, 2), [['FullScreen', ''], ['FullScreen', '']], 'F and the double-click toggle the program\'s full screen');
  assert.ok(asked.slice(2).every((call) => call[1] === '1'), JSON.stringify(asked));
  await page.keyboard.press('i');
  await waitFor(page, () => /\d+×\d+ · [\d.]+ Mbit\/s · 缓冲 [\d.]+ 秒 \/ buffer [\d.]+ s · 丢帧 \/ dropped \d+/.test(document.getElementById('information').textContent),
    null, 3000, 'the information line');
  await page.keyboard.press('i');
  await waitFor(page, () => getComputedStyle(document.getElementById('information')).display === 'none', null, 3000, 'the line gone');
  await context.close();
});

test('a live channel paused resumes where it was; once behind the edge, "back to live" takes it there', async (t) => {
  for (const engine of ENGINES) {
    await t.test(engine, async () => {
      const context = await browser.newContext();
      const { page } = await open(context, composedAddress(SAMPLE_CHANNEL), engine);
      await expectPlaying(page);
      assert.ok(await page.isVisible('#live'), 'marked live');
      assert.ok(!(await page.isVisible('#to-live')), 'no way back while at the edge');
      await page.evaluate(() => document.getElementById('video').pause());
      const pausedAt = (await videoState(page)).time;
      // The sample's segments are 2 s long: more than three of them behind.
      await waitFor(page, () => getComputedStyle(document.getElementById('to-live')).display !== 'none', null, 20000, '"back to live"');
      await settle(4000);
      await page.evaluate(() => document.getElementById('video').play());
      await settle(1500);
      const resumed = (await videoState(page)).time;
      assert.ok(resumed >= pausedAt && resumed < pausedAt + 3, `resumed at ${resumed}, paused at ${pausedAt}`);
      assert.ok(await page.isVisible('#to-live'), 'still behind');
      await page.click('#to-live');
      await waitFor(page, () => getComputedStyle(document.getElementById('to-live')).display === 'none', null, 5000, 'at the edge again');
      const atEdge = (await videoState(page)).time;
      assert.ok(atEdge > resumed + 3, `back at ${atEdge} from ${resumed}`);
      assert.ok(!(await videoState(page)).paused);
      await context.close();
    });
  }
});
