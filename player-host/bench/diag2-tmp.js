const { chromium } = require('playwright-core');
const http = require('http'); const fs = require('fs');
const { ENGINE_SETUP, composedAddress } = require('../tests/browser.js');
const BARE = `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><video id="video" controls></video><script src="/hls-plugin.js"></script><script>var video=document.getElementById('video');var hls=new Hls();hls.loadSource("http://127.0.0.1/live/sample/index.m3u8");hls.attachMedia(video);hls.on(Hls.Events.MANIFEST_PARSED,function(){video.play();});</script></body></html>`;
(async () => {
  const plugin = fs.readFileSync('www/hls-plugin.js');
  const server = http.createServer((q, r) => { if (q.url === '/') { r.writeHead(200, {'Content-Type': 'text/html'}); r.end(BARE); } else if (q.url === '/hls-plugin.js') { r.writeHead(200, {'Content-Type': 'application/javascript'}); r.end(plugin); } else { r.writeHead(404); r.end(); } }).listen(8480, '127.0.0.1');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'] });
  const subjects = { ours: composedAddress('127.0.0.1/live/sample/index.m3u8'), bare: 'http://127.0.0.1:8480/' };
  const rows = { ours: [], bare: [] };
  for (let i = 0; i < 7; i++) for (const [name, addr] of Object.entries(subjects)) {
    const context = await browser.newContext(); const page = await context.newPage();
    await page.addInitScript(ENGINE_SETUP['HLS plug-in']);
    await page.addInitScript(() => {
      const ev = window.__ev = {};
      const mark = (n) => { if (!(n in ev)) ev[n] = Math.round(performance.now()); };
      let H;
      Object.defineProperty(window, 'Hls', { configurable: true, get() { return H; }, set(v) { mark('pluginRan');
        const W = function (c) { mark('new'); const h = new v(c); ['hlsManifestLoading','hlsManifestLoaded','hlsManifestParsed','hlsLevelLoaded','hlsFragLoading','hlsFragLoaded','hlsFragParsed','hlsBufferAppended','hlsMediaAttached'].forEach(e => h.on(e, () => mark(e.replace('hls', '')))); return h; };
        Object.setPrototypeOf(W, v); W.prototype = v.prototype; H = W; } });
      document.addEventListener('DOMContentLoaded', () => { mark('dcl'); const v = document.querySelector('video'); ['loadedmetadata','playing'].forEach(n => v.addEventListener(n, () => mark(n)));
        let f = null; const on = (now, m) => { if (f === null) { f = m.mediaTime; mark('frame1'); } else if (m.mediaTime > f) { mark('moving'); return; } v.requestVideoFrameCallback(on); }; v.requestVideoFrameCallback(on); });
    });
    await page.goto(addr);
    await page.waitForTimeout(1500);
    rows[name].push(await page.evaluate(() => { const n = performance.getEntriesByType('navigation')[0]; const ev = window.__ev; ev.respStart = Math.round(n.responseStart); ev.m = (window.__m || []).join(' '); ev.t0 = window.__t0; ev.t1 = window.__t1; ev.respEnd = Math.round(n.responseEnd); ev.domInteractive = Math.round(n.domInteractive); performance.getEntriesByType('resource').forEach(e => { const k = e.name.replace(/^.*\//, '').replace(/\?.*/, '').slice(0, 12); if (!((k + '>') in ev)) { ev[k + '>'] = Math.round(e.startTime); ev[k + '<'] = Math.round(e.responseEnd); } }); return ev; }));
    await context.close();
  }
  for (const [name, list] of Object.entries(rows)) {
    const keys = Object.keys(list[list.length - 1]).sort((a, b) => list[list.length-1][a] - list[list.length-1][b]);
    console.log(name, keys.map(k => { const v = list.map(r => r[k]).filter(x => x !== undefined).sort((a, b) => a - b); return `${k}:${v[Math.floor(v.length / 2)]}`; }).join(' '));
  }
  await browser.close(); server.close(); process.exit(0);
})();
