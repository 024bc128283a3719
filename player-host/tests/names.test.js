// The relay's names: asked of the name server once per TTL (bounded), a name not found asked
// again only after a few seconds, and the address connected to always the one checked. The host
// runs on 127.0.0.7:80 and asks two name servers: the first is down (nothing listens on its
// port), the second is one of our own on ::1.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { fetchAnswer } = require('./browser.js');
const { startOrigin } = require('./origins.js');
const { startNameServer } = require('./names.js');

const HOST = '127.0.0.7';
const PORTS = { stream: 8455, names: 8454, deadNames: 8453 };
const RUNTIME = path.join(os.tmpdir(), 'velmo-names-host');
let origin;
let names;

function hostScript(script, env = {}) {
  execFileSync('bash', [path.join(__dirname, '..', script)], {
    env: { ...process.env, VELMO_HOST_SETTINGS: '/dev/null', VELMO_HOST_RUNTIME: RUNTIME, ...env },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
}

before(async () => {
  origin = await startOrigin(PORTS.stream);
  names = await startNameServer(PORTS.names, {
    'stream.test': { address: '127.0.0.1', ttl: 600 },
    'brief.test': { address: '127.0.0.1', ttl: 1 },
    'moving.test': { address: '127.0.0.1', ttl: 1 },
    'outlives.test': { address: '127.0.0.1', ttl: 1 },
  }, { ipv6: true });
  hostScript('start.sh', {
    VELMO_HOST_LISTEN: `${HOST}:80`, VELMO_HOST_SAMPLE: 'off',
    VELMO_RELAY_NAMESERVERS: `127.0.0.1:${PORTS.deadNames} [::1]:${PORTS.names}`, VELMO_RELAY_ALLOW: `127.0.0.1:${PORTS.stream}`,
  });
});

after(() => {
  hostScript('stop.sh');
  origin.server.close();
  names.close();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const queries = (name) => names.queries.filter((query) => query.name === name && query.type === 1).length;
// Each viewer's request for a segment of its own: the name is needed before any cache is asked.
let counter = 0;
const ask = (name) => fetchAnswer(`http://${HOST}/relay/http/${name}:${PORTS.stream}/whoami.ts?n=${counter++}`);

test('names are asked once per TTL, bounded to 1-300 s; a name not found again only after 5 s', async () => {
  const cases = [
    // [name, seconds of viewers asking, what the name server sees, what the viewers get]
    ['stream.test', 2.5, (n) => n === 1, 200],
    // Asked again each second (the three viewers at once may each ask when the answer runs out).
    ['brief.test', 2.5, (n) => n >= 2 && n <= 7, 200],
    ['missing.test', 2.5, (n) => n === 1, 502],
  ];
  await Promise.all(cases.map(async ([name, seconds, seen, status]) => {
    const until = Date.now() + seconds * 1000;
    const answers = [await ask(name)];
    while (Date.now() < until) {
      answers.push(...await Promise.all([ask(name), ask(name), ask(name)]));
      await sleep(100);
    }
    assert.ok(answers.length > 30 && answers.every((answer) => answer.status === status), `${name}: ${answers.map((a) => a.status)}`);
    assert.ok(seen(queries(name)), `${name}: ${queries(name)} queries for ${answers.length} requests`);
  }));
});

test('a name that moves to an address the rules refuse is refused once it is looked up anew', async () => {
  assert.strictEqual((await ask('moving.test')).status, 200);
  names.records['moving.test'] = { address: '127.0.0.3', ttl: 1 };
  await sleep(2100);
  // The first request after the TTL may still go to the address it had (judged again), while
  // the name is looked up.
  await ask('moving.test');
  await sleep(300);
  const before = origin.requests.length;
  const answer = await ask('moving.test');
  assert.deepStrictEqual([answer.status, answer.headers['x-velmo-relay']], [403, 'refused']);
  assert.strictEqual(origin.requests.length, before, 'nothing reached a stream server');
});

test('while the name servers are silent, a known name keeps its last address and no viewer waits', async () => {
  assert.strictEqual((await ask('outlives.test')).status, 200);
  names.silent = true;
  try {
    await sleep(2100);
    // A viewer made to wait for the silent servers would get 502 once the lookup's budget is spent.
    for (let i = 0; i < 5; i++) {
      const answer = await ask('outlives.test');
      assert.strictEqual(answer.status, 200);
      await sleep(500);
    }
  } finally {
    names.silent = false;
  }
});
