// A long live playlist (10,800 entries: a three-hour catch-up window of 1-s segments, under a
// path several folders deep) through the relay: how long a viewer waits for a cache hit of it
// against a segment of the same size, and the host's CPU per 100 viewers when 300 viewers fetch
// it at once, three times each. The rewrite of one copy is done once for all its hits.
'use strict';
const fs = require('fs');
const http = require('http');

const ORIGIN_PORT = Number(process.env.VELMO_BENCH_ORIGIN_PORT) || 8481;
const HOST = process.env.VELMO_HOST_URL || 'http://127.0.0.1';
const VIEWERS = 300;
const ENTRIES = 10800;
const DIRECTORY = '/catch-up/channel-7/2026/12/13/hls/720p';

const lines = ['#EXTM3U', '#EXT-X-VERSION:3', '#EXT-X-TARGETDURATION:1', '#EXT-X-MEDIA-SEQUENCE:1'];
for (let i = 1; i <= ENTRIES; i++) lines.push('#EXTINF:1.000,', `segment-${String(i).padStart(6, '0')}.ts?token=4f2a9c`);
const PLAYLIST = Buffer.from(lines.join('\n') + '\n');
const SEGMENT = Buffer.alloc(PLAYLIST.length, 0x47);

function startOrigin() {
  const server = http.createServer((request, response) => {
    const playlist = request.url.startsWith(`${DIRECTORY}/index.m3u8`);
    response.writeHead(200, { 'Content-Type': playlist ? 'application/vnd.apple.mpegurl' : 'video/mp2t',
      'Content-Length': PLAYLIST.length });
    response.end(playlist ? PLAYLIST : SEGMENT);
  });
  return new Promise((resolve) => server.listen(ORIGIN_PORT, '127.0.0.1', () => resolve(server)));
}

const agent = new http.Agent({ keepAlive: true, maxSockets: VIEWERS });
function timed(url) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    http.get(url, { agent }, (response) => {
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
    const playlist = `${HOST}/relay/http/127.0.0.1:${ORIGIN_PORT}${DIRECTORY}/index.m3u8?run=${run}`;
    const segment = `${HOST}/relay/http/127.0.0.1:${ORIGIN_PORT}${DIRECTORY}/same-size.ts?run=${run}`;
    const first = await timed(playlist);
    await timed(segment);
    // Within the playlist's second in the cache: hits, one after another.
    const hits = { playlist: [], segment: [] };
    for (let i = 0; i < 20; i++) {
      hits.playlist.push((await timed(playlist)).ms);
      hits.segment.push((await timed(segment)).ms);
    }
    const cpuBefore = nginxSeconds();
    const started = Date.now();
    const answers = await Promise.all(Array.from({ length: VIEWERS }, async () => {
      const mine = [];
      for (let i = 0; i < 3; i++) mine.push(await timed(playlist));
      return mine;
    }));
    const cpu = nginxSeconds() - cpuBefore;
    const all = answers.flat();
    console.log(`a live playlist of ${ENTRIES} entries (${(PLAYLIST.length / 1048576).toFixed(2)} MB raw, ` +
      `${(first.bytes / 1048576).toFixed(2)} MB rewritten) through the relay`);
    console.log(`  cache hit, median of 20: playlist ${median(hits.playlist).toFixed(1)} ms, same-size segment ` +
      `${median(hits.segment).toFixed(1)} ms (${(median(hits.playlist) / median(hits.segment)).toFixed(2)} x)`);
    console.log(`  ${VIEWERS} viewers x 3 fetches at once: ${all.filter((a) => a.status === 200 && a.bytes === first.bytes).length} ` +
      `whole answers of ${all.length} in ${((Date.now() - started) / 1000).toFixed(1)} s; nginx CPU ${cpu.toFixed(2)} s, ` +
      `${(cpu / VIEWERS * 100).toFixed(2)} s per 100 viewers`);
  } finally {
    origin.close();
    agent.destroy();
  }
}

main().catch((error) => { console.error(error); process.exit(1); });
