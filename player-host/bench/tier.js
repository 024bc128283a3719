// What one node holds, and a tier under faults, for a synthetic live stream of 2 Mbit/s (2-s
// segments of 500 KB, six in a sliding playlist) on a loopback stream server without CORS headers.
// 1. One node (127.0.0.2:80): crowds of growing size (VELMO_BENCH_TIER_STEPS, default
//    "100 200 400") watch for VELMO_BENCH_TIER_SECONDS each (default 20); printed per step:
//    failed requests, segments later than a target duration, nginx's CPU and memory per hundred
//    viewers, and the load generator's own CPU.
// 2. A tier: two parents (127.0.0.2, .3) and three edges (.4, .5, .6), VELMO_BENCH_TIER_VIEWERS
//    viewers (default 150) spread over the edges for VELMO_BENCH_TIER_FAULT_SECONDS (default 60);
//    a third of the way in one parent stops, two thirds in one edge. Printed: failed requests of
//    the viewers on the surviving edges, upstream fetches per segment, the longest gap between two
//    segments of any viewer.
// 3. The same tier with the stream under a name (answered by a name server of our own, TTL 60 s)
//    while a client asks the edges for a black-hole server (it takes connections and never
//    answers) every two seconds, for VELMO_BENCH_TIER_HOLE_SECONDS (default 40). Printed: failed
//    requests, upstream fetches per segment, name queries a second against requests a second
//    (VELMO_BENCH_TIER_HOLE_ONLY=1 runs this part alone).
'use strict';
const http = require('http');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const net = require('net');
const { viewer, hostUsage, sleep } = require('./crowd.js');
const { startNameServer } = require('../tests/names.js');

const ORIGIN_PORT = 8496;
const SEGMENT_BYTES = 500000;
const TARGET_S = 2;
const STEPS = (process.env.VELMO_BENCH_TIER_STEPS || '100 200 400').split(/\s+/).map(Number).filter((n) => n > 0);
const STEP_SECONDS = Number(process.env.VELMO_BENCH_TIER_SECONDS) || 20;
const FAULT_VIEWERS = Number(process.env.VELMO_BENCH_TIER_VIEWERS) || 150;
const FAULT_SECONDS = Number(process.env.VELMO_BENCH_TIER_FAULT_SECONDS) || 60;
const HOLE_SECONDS = Number(process.env.VELMO_BENCH_TIER_HOLE_SECONDS) || 40;
const BLACK_HOLE_PORT = 8497;
const NAME_SERVER_PORT = 8498;
const PARENTS = { parentA: '127.0.0.2', parentB: '127.0.0.3' };
const EDGES = { edgeA: '127.0.0.4', edgeB: '127.0.0.5', edgeC: '127.0.0.6' };
const PLAYLIST = `/relay/http/127.0.0.1:${ORIGIN_PORT}/live2m/index.m3u8`;
const runtime = (name) => path.join(os.tmpdir(), `velmo-bench-${name}`);

// The live stream: its playlist slides every two seconds; each segment counts its fetches.
function startOrigin() {
  const body = Buffer.alloc(SEGMENT_BYTES, 0x47);
  const fetches = new Map();
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const now = Math.floor(Date.now() / 1000 / TARGET_S);
    if (url.pathname === '/live2m/index.m3u8') {
      const first = now - 6;
      const lines = ['#EXTM3U', `#EXT-X-TARGETDURATION:${TARGET_S}`, `#EXT-X-MEDIA-SEQUENCE:${first}`];
      for (let sn = first; sn < now; sn++) lines.push(`#EXTINF:${TARGET_S}.0,`, `${sn}.ts`);
      response.writeHead(200, { 'Content-Type': 'application/vnd.apple.mpegurl' });
      return response.end(lines.join('\n') + '\n');
    }
    const [, sn] = /^\/live2m\/(\d+)\.ts$/.exec(url.pathname) || [];
    if (!sn || Number(sn) >= now) {
      response.writeHead(404);
      return response.end();
    }
    fetches.set(sn, (fetches.get(sn) || 0) + 1);
    response.writeHead(200, { 'Content-Type': 'video/mp2t', 'Content-Length': body.length });
    response.end(body);
  });
  server.keepAliveTimeout = 65000;
  return new Promise((resolve) => server.listen(ORIGIN_PORT, '127.0.0.1', () => resolve({ server, fetches })));
}

function host(script, name, env = {}) {
  execFileSync('bash', [path.join(__dirname, '..', script)], {
    env: { ...process.env, VELMO_HOST_SETTINGS: '/dev/null', VELMO_HOST_RUNTIME: runtime(name), VELMO_HOST_SAMPLE: 'off',
      VELMO_RELAY_ALLOW: `127.0.0.1:${ORIGIN_PORT} 127.0.0.1:${BLACK_HOLE_PORT}`, ...env },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
}

// Counts of a crowd, and for each viewer the longest time between two segments it got.
function crowdStats() {
  return {
    served: 0, failed: 0, late: 0, segments: 0, longestGapMs: 0,
    forViewer() {
      const shared = this;
      let last = null;
      return {
        count(answer, segment) {
          const ok = answer.status >= 200 && answer.status < 300;
          if (ok) shared.served += 1; else shared.failed += 1;
          if (!segment || !ok) return;
          shared.segments += 1;
          if (answer.ms > TARGET_S * 1000) shared.late += 1;
          const now = Date.now();
          if (last !== null) shared.longestGapMs = Math.max(shared.longestGapMs, now - last);
          last = now;
        },
      };
    },
  };
}

// Viewers tuning in over two seconds, each on the host its index picks.
function crowd(stats, count, until, hosts, playlist = PLAYLIST) {
  return Array.from({ length: count }, (_, i) => sleep(Math.random() * 2000).then(() =>
    viewer(stats[i % hosts.length].forViewer(), until, { host: `http://${hosts[i % hosts.length]}`, playlist })));
}

async function oneNode() {
  host('start.sh', 'node', { VELMO_HOST_LISTEN: `${PARENTS.parentA}:80` });
  try {
    console.log(`one node (${os.cpus().length} cores, nginx workers as cores), a 2-Mbit/s live stream, ${STEP_SECONDS} s a step`);
    console.log(`${'viewers'.padStart(8)}${'failed'.padStart(8)}${'late'.padStart(8)}${'Mbit/s out'.padStart(12)}` +
      `${'nginx CPU/100'.padStart(15)}${'nginx MB/100'.padStart(14)}${'load gen. CPU'.padStart(15)}`);
    for (const viewers of STEPS) {
      const stats = crowdStats();
      const before = hostUsage(runtime('node'));
      const load = process.cpuUsage();
      let peakKb = before.rssKb;
      const sampler = setInterval(() => { peakKb = Math.max(peakKb, hostUsage(runtime('node')).rssKb); }, 1000);
      const started = Date.now();
      await Promise.all(crowd([stats], viewers, started + STEP_SECONDS * 1000, [PARENTS.parentA]));
      clearInterval(sampler);
      const wall = (Date.now() - started) / 1000;
      const after = hostUsage(runtime('node'));
      const used = process.cpuUsage(load);
      const cpu = (after.cpuTicks - before.cpuTicks) / 100 / wall;  // cores
      const mbit = stats.segments * SEGMENT_BYTES * 8 / 1e6 / wall;
      console.log(`${String(viewers).padStart(8)}${String(stats.failed).padStart(8)}${String(stats.late).padStart(8)}` +
        `${mbit.toFixed(0).padStart(12)}${`${(cpu * 100 / viewers * 100).toFixed(1)} %`.padStart(15)}` +
        `${(peakKb / 1024 / viewers * 100).toFixed(1).padStart(14)}` +
        `${`${((used.user + used.system) / 1e6 / wall * 100).toFixed(0)} %`.padStart(15)}`);
    }
  } finally {
    host('stop.sh', 'node');
  }
}

// Two parents and three edges, each on its own loopback address.
function startTier(env = {}) {
  for (const [name, address] of Object.entries(PARENTS)) host('start.sh', name, { VELMO_HOST_LISTEN: `${address}:80`, ...env });
  const parents = Object.values(PARENTS).map((address) => `${address}:80`).join(' ');
  for (const [name, address] of Object.entries(EDGES)) {
    host('start.sh', name, { VELMO_HOST_LISTEN: `${address}:80`, VELMO_PARENTS: parents, ...env });
  }
}

async function tier(origin) {
  startTier();
  const stopped = new Set();
  try {
    origin.fetches.clear();
    const stats = Object.values(EDGES).map(() => crowdStats());
    const started = Date.now();
    const until = started + FAULT_SECONDS * 1000;
    const snapshots = [];
    const fault = async () => {
      await sleep(FAULT_SECONDS * 1000 / 3);
      snapshots.push(new Map(origin.fetches));
      host('stop.sh', 'parentA');
      stopped.add('parentA');
      await sleep(FAULT_SECONDS * 1000 / 3);
      host('stop.sh', 'edgeC');
      stopped.add('edgeC');
    };
    await Promise.all([...crowd(stats, FAULT_VIEWERS, until, Object.values(EDGES)), fault()]);
    const perSegment = (fetches) => {
      const counts = [...fetches.values()];
      return counts.length ? counts.reduce((a, b) => a + b, 0) / counts.length : 0;
    };
    const beforeStop = snapshots[0] || new Map();
    const mostAround = Math.max(0, ...[...origin.fetches.values()]);
    console.log(`a tier: 2 parents, 3 edges, ${FAULT_VIEWERS} viewers spread over the edges for ${FAULT_SECONDS} s;` +
      ` parent A stopped at ${Math.round(FAULT_SECONDS / 3)} s, edge C at ${Math.round(FAULT_SECONDS * 2 / 3)} s`);
    console.log(`  failed requests of viewers on the surviving edges: ${stats[0].failed + stats[1].failed}` +
      ` (of ${stats[0].served + stats[0].failed + stats[1].served + stats[1].failed}); on the stopped edge: ${stats[2].failed}`);
    console.log(`  upstream fetches per segment: ${perSegment(beforeStop).toFixed(2)} while both parents ran,` +
      ` ${perSegment(origin.fetches).toFixed(2)} over the whole run, at most ${mostAround} for one segment`);
    console.log(`  longest gap between two segments of a viewer on a surviving edge: ` +
      `${(Math.max(stats[0].longestGapMs, stats[1].longestGapMs) / 1000).toFixed(1)} s (target duration ${TARGET_S} s);` +
      ` late segments ${stats[0].late + stats[1].late} of ${stats[0].segments + stats[1].segments}`);
  } finally {
    for (const name of [...Object.keys(PARENTS), ...Object.keys(EDGES)]) if (!stopped.has(name)) host('stop.sh', name);
  }
}

async function blackHole(origin) {
  const hole = net.createServer(() => {});
  await new Promise((resolve) => hole.listen(BLACK_HOLE_PORT, '127.0.0.1', resolve));
  const names = await startNameServer(NAME_SERVER_PORT, { 'stream.bench': { address: '127.0.0.1', ttl: 60 } });
  startTier({ VELMO_RELAY_NAMESERVERS: `127.0.0.1:${NAME_SERVER_PORT}` });
  try {
    origin.fetches.clear();
    const stats = Object.values(EDGES).map(() => crowdStats());
    const started = Date.now();
    const until = started + HOLE_SECONDS * 1000;
    const holeAnswers = [];
    const asker = async () => {
      for (let i = 0; Date.now() < until; i++) {
        const edge = Object.values(EDGES)[i % 3];
        holeAnswers.push(new Promise((resolve) => {
          http.get(`http://${edge}/relay/http/127.0.0.1:${BLACK_HOLE_PORT}/stuck-${i}.ts`, (response) => {
            response.resume();
            response.on('end', () => resolve(response.statusCode));
          }).on('error', () => resolve(null));
        }));
        await sleep(2000);
      }
    };
    const playlist = `/relay/http/stream.bench:${ORIGIN_PORT}/live2m/index.m3u8`;
    await Promise.all([...crowd(stats, FAULT_VIEWERS, until, Object.values(EDGES), playlist), asker()]);
    const wall = (Date.now() - started) / 1000;
    const served = stats.reduce((sum, s) => sum + s.served, 0);
    const failed = stats.reduce((sum, s) => sum + s.failed, 0);
    const counts = [...origin.fetches.values()];
    const statuses = await Promise.all(holeAnswers);
    console.log(`the tier under a black-hole server: ${FAULT_VIEWERS} viewers of a named stream for ${HOLE_SECONDS} s,` +
      ` a request for a server that never answers every 2 s`);
    console.log(`  failed viewer requests: ${failed} of ${served + failed}; late segments ${stats.reduce((sum, s) => sum + s.late, 0)};` +
      ` black-hole requests answered ${statuses.filter((status) => status === 502).length} of ${statuses.length} with 502`);
    console.log(`  upstream fetches per segment: ${(counts.reduce((a, b) => a + b, 0) / Math.max(1, counts.length)).toFixed(2)},` +
      ` at most ${Math.max(0, ...counts)} for one segment`);
    console.log(`  name queries: ${(names.queries.length / wall).toFixed(2)} a second for ${((served + failed) / wall).toFixed(0)} requests a second` +
      ` (${names.queries.length} in all, 5 hosts)`);
  } finally {
    for (const name of [...Object.keys(PARENTS), ...Object.keys(EDGES)]) host('stop.sh', name);
    hole.close();
    names.close();
  }
}

async function main() {
  const origin = await startOrigin();
  try {
    if (!process.env.VELMO_BENCH_TIER_HOLE_ONLY) {
      await oneNode();
      await tier(origin);
    }
    await blackHole(origin);
  } finally {
    origin.server.close();
  }
}

main().catch((error) => { console.error(error); process.exit(1); });
