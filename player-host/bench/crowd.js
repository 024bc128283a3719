// A crowd through the relay: VELMO_BENCH_VIEWERS viewers (default 300) of one live stream whose
// server sends no CORS headers, for VELMO_BENCH_SECONDS (default 60). Each viewer does what a
// player does: loads the playlist, starts three target durations before the live edge, fetches
// every new segment in order, and reloads the playlist after a target duration (half of one when
// it had not changed). Prints requests served and failed, segment latency, what reached the
// stream server per viewer's worth, and the host's memory and CPU.
'use strict';
const fs = require('fs');
const path = require('path');
const http = require('http');

const VIEWERS = Math.max(1, Number(process.env.VELMO_BENCH_VIEWERS) || 300);
const SECONDS = Math.max(5, Number(process.env.VELMO_BENCH_SECONDS) || 60);
const ORIGIN_PORT = Number(process.env.VELMO_BENCH_ORIGIN_PORT) || 8481;
const HOST = process.env.VELMO_HOST_URL || 'http://127.0.0.1';
const RUNTIME = process.env.VELMO_HOST_RUNTIME || '/tmp/velmo-player-host';
const SAMPLE = path.join(RUNTIME, 'live', 'sample');
const PLAYLIST = `/relay/http/127.0.0.1:${ORIGIN_PORT}/crowd/index.m3u8`;
const REQUEST_TIMEOUT_MS = 20000;

// The stream server: the host's live sample, no CORS headers, every request and byte counted.
function startOrigin() {
  const seen = { requests: 0, bytes: 0, segments: 0 };
  const server = http.createServer((request, response) => {
    seen.requests += 1;
    const [, file] = /^\/crowd\/([\w.]+)$/.exec(request.url) || [];
    let body = null;
    try { body = file && fs.readFileSync(path.join(SAMPLE, file)); } catch (e) { body = null; }
    if (!body) {
      response.writeHead(404);
      return response.end();
    }
    const playlist = file.endsWith('.m3u8');
    if (!playlist) seen.segments += 1;
    seen.bytes += body.length;
    response.writeHead(200, {
      'Content-Type': playlist ? 'application/vnd.apple.mpegurl' : 'video/mp2t',
      'Content-Length': body.length,
      'Cache-Control': playlist ? 'no-cache' : 'max-age=60',
    });
    response.end(body);
  });
  server.keepAliveTimeout = 65000;
  return new Promise((resolve) => server.listen(ORIGIN_PORT, '127.0.0.1', () => resolve({ server, seen })));
}

// One GET through a host; resolves with status, body and milliseconds, never rejects.
function get(agent, address, host = HOST) {
  const started = process.hrtime.bigint();
  return new Promise((resolve) => {
    const done = (status, body) => resolve({ status, body, ms: Number(process.hrtime.bigint() - started) / 1e6 });
    const request = http.get(`${host}${address}`, { agent }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => done(response.statusCode, Buffer.concat(chunks)));
      response.on('error', () => done(0, Buffer.alloc(0)));
    });
    request.on('error', () => done(0, Buffer.alloc(0)));
    request.setTimeout(REQUEST_TIMEOUT_MS, () => request.destroy(new Error('time-out')));
  });
}

function parsePlaylist(text) {
  const target = Number((/#EXT-X-TARGETDURATION:(\d+)/.exec(text) || [])[1]) || 2;
  const sequence = Number((/#EXT-X-MEDIA-SEQUENCE:(\d+)/.exec(text) || [])[1]) || 0;
  const names = text.split('\n').map((line) => line.trim()).filter((line) => line && !line.startsWith('#'));
  return { target, segments: names.map((name, i) => ({ sn: sequence + i, name })) };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A viewer of `playlist` on `host` until the time `until`; every answer goes to stats.count.
async function viewer(stats, until, { host = HOST, playlist = PLAYLIST } = {}) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const base = playlist.slice(0, playlist.lastIndexOf('/') + 1);
  let next = null;
  let last = '';
  try {
    while (Date.now() < until) {
      const answer = await get(agent, playlist, host);
      stats.count(answer, false);
      if (answer.status !== 200) { await sleep(1000); continue; }
      const text = answer.body.toString();
      const parsed = parsePlaylist(text);
      if (next === null) next = parsed.segments[Math.max(0, parsed.segments.length - 3)].sn;
      for (const segment of parsed.segments) {
        if (segment.sn < next || Date.now() >= until) continue;
        const got = await get(agent, segment.name.startsWith('/') ? segment.name : base + segment.name, host);
        stats.count(got, true);
        next = segment.sn + 1;
      }
      const changed = text !== last;
      last = text;
      await sleep((changed ? 1 : 0.5) * parsed.target * 1000);
    }
  } finally {
    agent.destroy();
  }
}

// A host's processes (nginx's master and workers): resident memory and CPU time so far.
function hostUsage(runtime = RUNTIME) {
  const master = Number(fs.readFileSync(path.join(runtime, 'nginx.pid'), 'utf8'));
  const pids = fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      return Number(pid) === master || Number(fields[1]) === master;
    } catch (e) { return false; }
  });
  let rssKb = 0;
  let cpuTicks = 0;
  for (const pid of pids) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      rssKb += Number((/VmRSS:\s+(\d+)/.exec(status) || [])[1]) || 0;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      cpuTicks += Number(fields[11]) + Number(fields[12]);
    } catch (e) { /* gone */ }
  }
  return { processes: pids.length, rssKb, cpuTicks };
}

function folderBytes(folder) {
  let total = 0;
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const file = path.join(folder, entry.name);
    total += entry.isDirectory() ? folderBytes(file) : fs.statSync(file).size;
  }
  return total;
}

async function main() {
  const origin = await startOrigin();
  const stats = {
    served: 0, failed: 0, bytes: 0, segmentLatencies: [],
    count(answer, segment) {
      if (answer.status >= 200 && answer.status < 300) { this.served += 1; this.bytes += answer.body.length; } else this.failed += 1;
      if (segment) this.segmentLatencies.push(answer.ms);
    },
  };
  const before = hostUsage();
  let peakRssKb = before.rssKb;
  const sampler = setInterval(() => { peakRssKb = Math.max(peakRssKb, hostUsage().rssKb); }, 1000);
  const started = Date.now();
  const until = started + SECONDS * 1000;
  // Viewers arrive over the first two seconds, as a crowd tuning in does.
  const viewers = [];
  for (let i = 0; i < VIEWERS; i++) {
    viewers.push(sleep(Math.random() * 2000).then(() => viewer(stats, until)));
  }
  await Promise.all(viewers);
  const wall = (Date.now() - started) / 1000;
  clearInterval(sampler);
  const after = hostUsage();
  origin.server.close();

  const latencies = stats.segmentLatencies.sort((a, b) => a - b);
  const median = latencies.length ? latencies[Math.floor(latencies.length / 2)] : 0;
  const worst = latencies.length ? latencies[latencies.length - 1] : 0;
  const perViewer = { requests: (stats.served + stats.failed) / VIEWERS, bytes: stats.bytes / VIEWERS };
  const ticks = 100;  // USER_HZ on Linux
  console.log(`crowd: ${VIEWERS} viewers of one no-CORS live stream through the relay for ${wall.toFixed(1)} s`);
  console.log(`  requests served ${stats.served}, failed ${stats.failed}; ${(stats.bytes / wall / 1e6 * 8).toFixed(0)} Mbit/s to viewers`);
  console.log(`  segment latency: median ${median.toFixed(1)} ms, worst ${worst.toFixed(1)} ms over ${latencies.length} segments`);
  console.log(`  upstream: ${origin.seen.requests} requests (${origin.seen.segments} segments), ${(origin.seen.bytes / 1e6).toFixed(1)} MB;` +
    ` one viewer: ${perViewer.requests.toFixed(1)} requests, ${(perViewer.bytes / 1e6).toFixed(1)} MB`);
  console.log(`  upstream / one viewer: requests ${(origin.seen.requests / perViewer.requests).toFixed(2)} x, bytes ${(origin.seen.bytes / perViewer.bytes).toFixed(2)} x`);
  console.log(`  host (nginx, ${after.processes} processes): peak resident ${(peakRssKb / 1024).toFixed(1)} MB,` +
    ` CPU ${((after.cpuTicks - before.cpuTicks) / ticks / wall * 100).toFixed(0)} % of one core, cache on disk ${(folderBytes(path.join(RUNTIME, 'cache')) / 1e6).toFixed(1)} MB`);
  process.exit(stats.failed ? 1 : 0);
}

module.exports = { get, parsePlaylist, viewer, hostUsage, sleep };

if (require.main === module) main().catch((error) => { console.error(error); process.exit(1); });
