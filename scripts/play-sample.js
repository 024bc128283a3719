// Plays the sample channel through the program's own player and relay (the bridge, under Wine) in
// the browser the tests use, with the plug-in as the program's engine uses it, and saves a frame of
// the picture: what a user sees after double-clicking the channel.
// Usage: node scripts/play-sample.js BRIDGE_ADDRESS OUTPUT.png
'use strict';
const { chromium } = require('../player-host/node_modules/playwright-core');
const { open, composedAddress } = require('../player-host/tests/browser.js');

const [bridge, output] = process.argv.slice(2);

(async () => {
  // On the display the program runs on (a virtual one without a screen), where the browser draws
  // video as a user's would; a browser without a display may not hand out decoded frames.
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'],
    headless: !process.env.DISPLAY });
  try {
    const { page } = await open(browser, composedAddress('127.0.0.1/live/sample/index.m3u8', bridge), 'HLS plug-in');
    await page.waitForFunction(() => {
      const video = document.getElementById('video');
      return video && video.currentTime > 1 && !video.paused && video.videoWidth > 0;
    }, null, { timeout: 40000 });
    await page.waitForTimeout(500);
    await page.locator('#video').screenshot({ path: output });
  } finally {
    await browser.close();
  }
})().catch((error) => {
  console.error(`play-sample: the sample channel did not play through the program's relay: ${error.message}`);
  process.exit(1);
});
