// The player host past one machine: a crowd's playlist fetches bounded per second, and edges that
// fetch through parent hosts. Each host runs on its own loopback address, port 80, from start.sh
// with VELMO_HOST_LISTEN, VELMO_HOST_RUNTIME and VELMO_PARENTS, as an operator would start them.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const net = require('net');
const { execFileSync } = require('child_process');
const { fetchAnswer } = require('./browser.js');
const { startOrigin } = require('./origins.js');

const PORTS = { stream: 8491, refusedByParents: 8492, blackHole: 8493, down: 8494 };
const PARENTS = { parentA: '127.0.0.2', parentB: '127.0.0.3' };
const EDGES = { edgeA: '127.0.0.4', edgeB: '127.0.0.5' };
const PARENT_LIST = Object.values(PARENTS).map((address) => `${address}:80`).join(' ');
const runtime = (name) => path.join(os.tmpdir(), `velmo-tier-${name}`);
const origins = {};
const running = new Set();

function hostScript(script, name, env = {}) {
  execFileSync('bash', [path.join(__dirname, '..', script)], {
    env: { ...process.env, VELMO_HOST_SETTINGS: '/dev/null', VELMO_HOST_RUNTIME: runtime(name), ...env },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
}

function startHost(name, address, env) {
  hostScript('start.sh', name, { VELMO_HOST_LISTEN: `${address}:80`, VELMO_HOST_SAMPLE: 'off', ...env });
  running.add(name);
}

function stopHost(name) {
  hostScript('stop.sh', name);
  running.delete(name);
}

before(async () => {
  origins.stream = await startOrigin(PORTS.stream);
  origins.refused = await startOrigin(PORTS.refusedByParents);
  // A stream server that takes connections and never answers.
  origins.blackHole = { server: net.createServer(() => {}) };
  await new Promise((resolve) => origins.blackHole.server.listen(PORTS.blackHole, '127.0.0.1', resolve));
  // Parents may reach the test's stream server only; edges would reach the other one too, but
  // what they fetch goes through the parents, whose rules hold.
  const streams = `127.0.0.1:${PORTS.stream} 127.0.0.1:${PORTS.blackHole}`;
  for (const [name, address] of Object.entries(PARENTS)) startHost(name, address, { VELMO_RELAY_ALLOW: streams });
  for (const [name, address] of Object.entries(EDGES)) {
    startHost(name, address, { VELMO_PARENTS: PARENT_LIST,
      VELMO_RELAY_ALLOW: `${streams} 127.0.0.1:${PORTS.refusedByParents} 127.0.0.1:${PORTS.down}` });
  }
});

after(() => {
  for (const name of [...running]) stopHost(name);
  for (const origin of Object.values(origins)) origin.server.close();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const relayed = (host, port, rest) => `http://${host}/relay/http/127.0.0.1:${port}${rest}`;
const upstream = (origin, rest) => origin.requests.filter((r) => r.path === rest).length;
const accessLog = (name) => fs.readFileSync(path.join(runtime(name), 'logs', 'access.log'), 'utf8');
// Addresses of this run alone: nothing cached before can answer for them.
const run = Date.now().toString(36);

test('a crowd polling one live playlist: at most one upstream fetch a second', async () => {
  const address = relayed(PARENTS.parentA, PORTS.stream, `/counter.m3u8?run=${run}`);
  const started = Date.now();
  const until = started + 5000;
  let answers = 0;
  // 100 viewers, each asking again as soon as it has its answer.
  await Promise.all(Array.from({ length: 100 }, async () => {
    while (Date.now() < until) {
      const answer = await fetchAnswer(address);
      assert.strictEqual(answer.status, 200);
      answers += 1;
    }
  }));
  const seconds = (Date.now() - started) / 1000;
  const times = origins.stream.requests.filter((r) => r.path === `/counter.m3u8?run=${run}`).map((r) => r.at - started);
  const fetched = times.length;
  assert.ok(answers > 500, `${answers} answers`);
  assert.ok(fetched <= Math.ceil(seconds) + 1,
    `${fetched} upstream fetches in ${seconds.toFixed(1)} s for ${answers} answers, at ${times.join(' ')} ms`);
});

test('edges fetch through their parents', async (t) => {
  await t.test('one stream through two edges reaches its server once per segment', async () => {
    const playlist = await fetchAnswer(relayed(EDGES.edgeA, PORTS.stream, `/cached-${run}/index.m3u8`));
    assert.strictEqual(playlist.status, 200);
    const names = playlist.body.toString().split('\n').filter((line) => line.endsWith('.ts'));
    assert.ok(names.length >= 2, playlist.body.toString());
    assert.ok(names.every((name) => name.startsWith(`/relay/http/127.0.0.1:${PORTS.stream}/cached-${run}/`)), names.join(' '));
    const bodies = await Promise.all(Object.values(EDGES).flatMap((edge) => names.map(async (name) => {
      const answer = await fetchAnswer(`http://${edge}${name}`);
      assert.strictEqual(answer.status, 200, `${edge}${name}`);
      return answer.body.length;
    })));
    assert.ok(bodies.every((length) => length > 1000), 'whole segments');
    assert.deepStrictEqual(names.map((name) => upstream(origins.stream, name.replace(/^\/relay\/http\/[^/]+/, ''))),
      names.map(() => 1), names.join(' '));
  });
  await t.test('the parents\' address rules hold for requests from an edge', async () => {
    const answer = await fetchAnswer(relayed(EDGES.edgeA, PORTS.refusedByParents, `/plain/index.m3u8?run=${run}`));
    assert.deepStrictEqual([answer.status, answer.headers['x-velmo-relay']], [403, 'refused']);
    assert.strictEqual(origins.refused.requests.length, 0, 'nothing reached the stream server the parents refuse');
  });
  await t.test('a playlist through an edge is no older than one host would hand out', async () => {
    // The stream server numbers its playlists: a copy's age is the time since its number was fetched.
    const fetchedAt = () => origins.stream.requests.filter((r) => r.path.startsWith('/counter.m3u8')).map((r) => r.at);
    const rest = `/counter.m3u8?run=${run}-fresh`;
    const ages = [];
    const until = Date.now() + 6000;
    // Viewers of both edges and of the parents themselves, so that edges meet parents' copies of every age.
    await Promise.all([...Object.values(EDGES), ...Object.values(PARENTS)].map(async (host, i) => {
      await sleep(i * 230);
      while (Date.now() < until) {
        const asked = Date.now();
        const answer = await fetchAnswer(relayed(host, PORTS.stream, rest));
        const sequence = Number(/MEDIA-SEQUENCE:(\d+)/.exec(answer.body.toString())[1]);
        ages.push(asked - fetchedAt()[sequence - 1]);
        await sleep(70);
      }
    }));
    // Two seconds by nginx's clock of whole seconds, and the time a loopback fetch takes.
    assert.ok(Math.max(...ages) <= 2300, `oldest copy handed out: ${Math.max(...ages)} ms of ${ages.length}`);
  });
  await t.test('a black-hole stream server gets the parents\' verdict and benches no parent', async () => {
    // Requests for a server that never answers, through an edge, while viewers play through both.
    let answered = false;
    const stuck = Promise.all(Array.from({ length: 4 }, (_, i) =>
      fetchAnswer(relayed(EDGES.edgeA, PORTS.blackHole, `/stuck-${i}.ts?run=${run}`), { timeout: 60000 })))
      .finally(() => { answered = true; });
    const streams = [];
    while (!answered) {
      for (const edge of Object.values(EDGES)) {
        const stream = `/whoami.ts?run=${run}-viewer-${streams.length}`;
        const answer = await fetchAnswer(relayed(edge, PORTS.stream, stream));
        assert.strictEqual(answer.status, 200, stream);
        streams.push(stream);
      }
      await sleep(500);
    }
    for (const answer of await stuck) {
      assert.deepStrictEqual([answer.status, answer.headers['x-velmo-relay']], [502, 'unreachable']);
    }
    // Every viewer's stream came through a parent: none was benched, no edge went direct.
    const parentLogs = Object.keys(PARENTS).map(accessLog).join('');
    assert.deepStrictEqual(streams.filter((stream) => !parentLogs.includes(stream)), []);
    assert.ok(streams.length > 40, `${streams.length} viewer requests while the black hole held`);
  });
  await t.test('a redirect through an edge counts the hops of the request it answers', async () => {
    const moved = (hops) => `http://${EDGES.edgeB}/relay/${hops ? `hop-${hops}/` : ''}http/127.0.0.1:${PORTS.stream}/moved/index.m3u8?run=${run}`;
    const locations = [];
    for (const hops of [4, 0]) locations.push((await fetchAnswer(moved(hops))).headers.location);
    assert.deepStrictEqual(locations, [5, 1].map((hops) => `/relay/hop-${hops}/http/127.0.0.1:${PORTS.stream}/plain/index.m3u8`));
  });
  await t.test('a redirect longer than any relay address gets the parent\'s verdict and benches no parent', async () => {
    // More than the three failures in ten seconds that would bench a parent.
    for (let i = 0; i < 5; i++) {
      const answer = await fetchAnswer(relayed(EDGES.edgeA, PORTS.stream, `/moved/far.m3u8?run=${run}-${i}`));
      assert.deepStrictEqual([answer.status, answer.headers['x-velmo-relay']], [502, 'unreachable']);
      assert.match(answer.body.toString(), /longer than 4096 bytes/);
    }
    const streams = Array.from({ length: 6 }, (_, i) => `/whoami.ts?run=${run}-after-far-${i}`);
    for (const stream of streams) assert.strictEqual((await fetchAnswer(relayed(EDGES.edgeA, PORTS.stream, stream))).status, 200);
    const parentLogs = Object.keys(PARENTS).map(accessLog).join('');
    assert.deepStrictEqual(streams.filter((stream) => !parentLogs.includes(stream)), [], 'every stream came through a parent');
  });
  await t.test('a parent that stops: its streams move to the other; no parent at all: the edge relays itself', async () => {
    // Ten streams, so that each parent has some.
    const streams = Array.from({ length: 10 }, (_, i) => `/whoami.ts?run=${run}-${i}`);
    for (const stream of streams) assert.strictEqual((await fetchAnswer(relayed(EDGES.edgeA, PORTS.stream, stream))).status, 200);
    const served = (name) => streams.filter((stream) => accessLog(name).includes(stream.replace('?', '?')));
    assert.ok(served('parentA').length > 0 && served('parentB').length > 0,
      `spread over the parents: ${served('parentA').length} and ${served('parentB').length}`);
    stopHost('parentA');
    const moved = streams.map((stream) => `${stream}-again`);
    for (const stream of moved) {
      const answer = await fetchAnswer(relayed(EDGES.edgeB, PORTS.stream, stream));
      assert.deepStrictEqual([answer.status, answer.body.toString()], [200, `served by ${PORTS.stream}`], stream);
    }
    assert.strictEqual(moved.filter((stream) => accessLog('parentB').includes(stream)).length, moved.length,
      'the other parent took every stream');
    stopHost('parentB');
    // Parents and the stream's server down: the edge's own verdict.
    const down = await fetchAnswer(relayed(EDGES.edgeA, PORTS.down, `/plain/index.m3u8?run=${run}`));
    assert.deepStrictEqual([down.status, down.headers['x-velmo-relay']], [502, 'unreachable']);
    const direct = relayed(EDGES.edgeA, PORTS.stream, `/whoami.ts?run=${run}-direct`);
    const answer = await fetchAnswer(direct);
    assert.deepStrictEqual([answer.status, answer.body.toString()], [200, `served by ${PORTS.stream}`]);
    const playlist = await fetchAnswer(relayed(EDGES.edgeB, PORTS.stream, `/plain/index.m3u8?run=${run}`));
    assert.strictEqual(playlist.status, 200);
    assert.match(playlist.body.toString(), new RegExp(`^/relay/http/127\\.0\\.0\\.1:${PORTS.stream}/plain/index\\d+\\.ts$`, 'm'),
      'the edge rewrites what it relays itself');
    // Asked again while the first copy is kept: each answer rewritten exactly once, never raw.
    const twice = await Promise.all([0, 300].map(async (wait) => {
      await new Promise((resolve) => setTimeout(resolve, wait));
      return (await fetchAnswer(relayed(EDGES.edgeB, PORTS.stream, `/absolute/index.m3u8?run=${run}`))).body.toString();
    }));
    for (const body of twice) {
      const lines = body.split('\n').filter((line) => line && !line.startsWith('#'));
      assert.ok(lines.length > 0 && lines.every((line) => line.startsWith(`/relay/http/127.0.0.1:${PORTS.stream}/plain/`)), body);
    }
  });
});
