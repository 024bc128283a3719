// Long live playlists through the relay: a catch-up window (10,800 entries of 1-s segments, under a
// path several folders deep) and one of short lines under a long path that grows 27-fold when
// rewritten (0.4 MB to 12 MB). How long a viewer waits for a cache hit of each, plain and
// compressed, against a segment of the rewritten size; and, for the first, the host's CPU per 100
// viewers when 300 viewers fetch it at once, three times each. A rewrite, and its compressed form,
// is made once for all hits of one copy.
'use strict';
const fs = require('fs');
const http = require('http');

const ORIGIN_PORT = Number(process.env.VELMO_BENCH_ORIGIN_PORT) || 8481;
const HOST = process.env.VELMO_HOST_URL || 'http://127.0.0.1';
const VIEWERS = 300;
const ENTRIES = 10800;
const DIRECTORY = '/catch-up/channel-7/2026/12/13/hls/720p';
const GROWING = '/grows/abcdefghijklmnopqrstuvwx';

const lines = ['#EXTM3U', '#EXT-X-VERSION:3', '#EXT-X-TARGETDURATION:1', '#EXT-X-MEDIA-SEQUENCE:1'];
for (let i = 1; i <= ENTRIES; i++) lines.push('#EXTINF:1.000,', `segment-${String(i).padStart(6, '0')}.ts?token=4f2a9c`);
const PLAYLISTS = {
  [`${DIRECTORY}/index.m3u8`]: Buffer.from(lines.join('\n') + '\n'),
  [`${GROWING}/index.m3u8`]: Buffer.from('#EXTM3U\n' + Array.from({ length: 220000 }, (_, i) => `${(i % 36).toString(36)}\n`).join('')),
};

function startOrigin() {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://origin');
    const playlist = PLAYLISTS[url.pathname];
    // Anything else: a segment of the size its query asks for.
    const body = playlist || Buffer.alloc(Number(url.searchParams.get('bytes')), 0x47);
    response.writeHead(200, { 'Content-Type': playlist ? 'application/vnd.apple.mpegurl' : 'video/mp2t',
      'Content-Length': body.length });
    response.end(body);
  });
  return new Promise((resolve) => server.listen(ORIGIN_PORT, '127.0.0.1', () => resolve(server)));
}

const agent = new http.Agent({ keepAlive: true, maxSockets: VIEWERS });
function timed(url, headers = {}) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    http.get(url, { agent, headers }, (response) => {
      let bytes = 0;
      response.on('data', (chunk) => { bytes += chunk.length; });
      response.on('end', () => resolve({ ms: Number(process.hrtime.bigint() - started) / 1e6, bytes, status: response.statusCode }));
    }).on('error', () => resolve({ ms: null, bytes: 0, status: null }));
  });
}

// CPU seconds the nginx workers have used so far.
function nginxSeconds() {
  let ticks = 0;
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').startsWith('nginx: worker')) continue;
      const fields = fs.readFileSync(`/proc/${pid}/stat`, 'latin1').split(') ')[1].split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch (e) { /* gone */ }
  }
  return ticks / 100;
}

const median = (values) => { const s = [...values].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function main() {
  const origin = await startOrigin();
  try {
    const run = Date.now().toString(36);
    const relayed = (rest) => `${HOST}/relay/http/127.0.0.1:${ORIGIN_PORT}${rest}${rest.includes('?') ? '&' : '?'}run=${run}`;
    for (const [path, raw] of Object.entries(PLAYLISTS)) {
      const playlist = relayed(path);
      const first = await timed(playlist);
      const segment = relayed(`${path.replace(/index\.m3u8$/, 'same-size.ts')}?bytes=${first.bytes}`);
      await timed(segment);
      // Within the playlist's second in the cache: hits, one after another.
      const hits = { playlist: [], compressed: [], segment: [] };
      for (let i = 0; i < 20; i++) {
        hits.playlist.push((await timed(playlist)).ms);
        hits.compressed.push((await timed(playlist, { 'Accept-Encoding': 'gzip' })).ms);
        hits.segment.push((await timed(segment)).ms);
      }
      const ratio = (kind) => (median(hits[kind]) / median(hits.segment)).toFixed(2);
      console.log(`a live playlist of ${(raw.length / 1048576).toFixed(2)} MB raw, ${(first.bytes / 1048576).toFixed(2)} MB ` +
        `rewritten (${path}) through the relay`);
      console.log(`  cache hit, median of 20: playlist ${median(hits.playlist).toFixed(1)} ms (${ratio('playlist')} x), ` +
        `compressed ${median(hits.compressed).toFixed(1)} ms (${ratio('compressed')} x), segment of the rewritten size ` +
        `${median(hits.segment).toFixed(1)} ms`);
      if (path !== `${DIRECTORY}/index.m3u8`) continue;
      const cpuBefore = nginxSeconds();
      const started = Date.now();
      const answers = await Promise.all(Array.from({ length: VIEWERS }, async () => {
        const mine = [];
        for (let i = 0; i < 3; i++) mine.push(await timed(playlist));
        return mine;
      }));
      const cpu = nginxSeconds() - cpuBefore;
      const all = answers.flat();
      console.log(`  ${VIEWERS} viewers x 3 fetches at once: ${all.filter((a) => a.status === 200 && a.bytes === first.bytes).length} ` +
        `whole answers of ${all.length} in ${((Date.now() - started) / 1000).toFixed(1)} s; nginx CPU ${cpu.toFixed(2)} s, ` +
        `${(cpu / VIEWERS * 100).toFixed(2)} s per 100 viewers`);
    }
  } finally {
    origin.close();
    agent.destroy();
  }
}

main().catch((error) => { console.error(error); process.exit(1); });
