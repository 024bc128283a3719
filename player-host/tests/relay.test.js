// The relay of the player host, against stream servers of our own on loopback ports that send no
// CORS headers (as most stream servers do not). The host runs with tests/host-settings.env, which
// allows exactly the origins served here; 8463 is served and not allowed.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { execFileSync } = require('child_process');
const { HOST, composedAddress, launch, open, fetchAnswer, closeLeftPages, expectPlaying, expectStatus } = require('./browser.js');
const { startOrigin, GUARD } = require('./origins.js');

const PORTS = { allowed: 8461, redirectTarget: 8462, notAllowed: 8463, tls: 8464, down: 8465, ipv6: 8467 };
// Added to loopback by test.sh: a public host of an IPv6-only list, which the relay may reach.
const IPV6 = '2409:8087:1::5';
const RELAY_OFF_HOST = { listen: '127.0.0.1:8470', runtime: path.join(os.tmpdir(), 'velmo-player-host-relay-off') };
const PLUGIN_ENGINES = ['HLS plug-in', 'old engine'];

const MESSAGES = {
  notShared: ['直播流的服务器不允许其他网站读取', 'The stream\'s server does not let other sites read it'],
  refused: ['播放服务器的中转不连接此地址', 'the player host\'s relay does not connect to its address'],
  off: ['播放服务器的中转已关闭', 'the player host\'s relay is off'],
  relayFailed: ['播放服务器的中转无法访问直播流', 'The player host\'s relay could not reach the stream'],
};

let browser;
const origins = {};

// A certificate that no system trusts: what the relay must refuse over https.
function selfSignedCertificate() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-tls-'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', path.join(folder, 'key.pem'), '-out', path.join(folder, 'cert.pem')],
  { stdio: 'ignore' });
  return { key: fs.readFileSync(path.join(folder, 'key.pem')), cert: fs.readFileSync(path.join(folder, 'cert.pem')) };
}

function hostScript(name, env) {
  execFileSync('bash', [path.join(__dirname, '..', name)], {
    env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'inherit'],
  });
}

before(async () => {
  browser = await launch();
  origins.allowed = await startOrigin(PORTS.allowed, { redirectTarget: PORTS.redirectTarget, tlsPort: PORTS.tls });
  origins.redirectTarget = await startOrigin(PORTS.redirectTarget);
  origins.notAllowed = await startOrigin(PORTS.notAllowed);
  origins.tls = await startOrigin(PORTS.tls, { tls: selfSignedCertificate() });
  origins.ipv6 = await startOrigin(PORTS.ipv6, { address: IPV6 });
});

after(async () => {
  if (browser) await browser.close();
  for (const origin of Object.values(origins)) {
    origin.server.close();
    origin.server.closeAllConnections();
  }
  hostScript('stop.sh', { VELMO_HOST_RUNTIME: RELAY_OFF_HOST.runtime });
});

// One request to the host as a client outside the page would send it, its body as text.
async function get(address, options) {
  const answer = await fetchAnswer(`${HOST}${address}`, options);
  return { ...answer, body: answer.body.toString() };
}

const relayed = (port, rest) => `${HOST}/relay/http/127.0.0.1:${port}${rest}`;
const fromRelay = (origin) => origin.requests.filter((r) => !r.headers.origin);

async function expectMessage(page, message, reason) {
  const state = await expectStatus(page, message[1], 40000);
  assert.ok(state.status.includes(message[0]), state.status);
  if (reason) assert.ok(state.status.includes(reason[0]) && state.status.includes(reason[1]), state.status);
  return state;
}

test('streams whose servers send no CORS headers play through the relay', async (t) => {
  const cases = [
    { name: 'relative segment addresses', channel: `127.0.0.1:${PORTS.allowed}/plain/index.m3u8`,
      relayedFirst: relayed(PORTS.allowed, '/plain/index.m3u8') },
    { name: 'absolute segment addresses', channel: `127.0.0.1:${PORTS.allowed}/absolute/index.m3u8`,
      relayedFirst: relayed(PORTS.allowed, '/absolute/index.m3u8') },
    { name: 'master playlist with variants', channel: `127.0.0.1:${PORTS.allowed}/master.m3u8`,
      relayedFirst: relayed(PORTS.allowed, '/master.m3u8') },
    { name: 'redirect to another origin', channel: `127.0.0.1:${PORTS.allowed}/moved/index.m3u8`,
      relayedFirst: `${HOST}/relay/hop-1/http/127.0.0.1:${PORTS.redirectTarget}/plain/index.m3u8`,
      servedBy: 'redirectTarget' },
    { name: 'a stream that dies and comes back', channel: `127.0.0.1:${PORTS.allowed}/flaky/index.m3u8`,
      relayedFirst: relayed(PORTS.allowed, '/flaky/index.m3u8'), dies: true },
    { name: 'a server at an IPv6 literal', channel: `[${IPV6}]:${PORTS.ipv6}/plain/index.m3u8`,
      relayedFirst: `${HOST}/relay/http/[${IPV6}]:${PORTS.ipv6}/plain/index.m3u8`, servedBy: 'ipv6' },
  ];
  for (const engine of PLUGIN_ENGINES) {
    for (const c of cases) {
      await t.test(`${c.name}, ${engine}`, async () => {
        const origin = origins[c.servedBy || 'allowed'];
        const relayedBefore = fromRelay(origin).length;
        const { page, requests } = await open(browser, composedAddress(c.channel), engine);
        const state = await expectPlaying(page);
        assert.strictEqual(state.status, '');
        assert.ok(requests.includes(c.relayedFirst), requests.join('\n'));
        const segments = requests.filter((url) => /\.ts(\?|$)/.test(url));
        assert.ok(segments.length > 0 && segments.every((url) => url.startsWith(`${HOST}/relay/`)), segments.join('\n'));
        assert.ok(fromRelay(origin).length > relayedBefore, 'the stream server was reached by the relay');
        if (c.dies) {
          const diedAt = Date.now();
          const seenBefore = requests.length;
          origins.allowed.down = true;
          try {
            await expectMessage(page, MESSAGES.relayFailed);
          } finally {
            origins.allowed.down = false;
          }
          await expectPlaying(page);
          const direct = requests.slice(seenBefore).filter((url) => url.startsWith(`http://127.0.0.1:${PORTS.allowed}/`));
          assert.deepStrictEqual(direct, [], 'reconnections go through the relay');
          assert.ok(fromRelay(origins.allowed).some((r) => r.at > diedAt && r.path.startsWith('/flaky/')));
        }
        await page.close();
      });
    }
  }
});

test('a stream server found to refuse other sites is asked through the relay from the start the next time', async () => {
  const channel = `127.0.0.1:${PORTS.allowed}/plain/index.m3u8?again=${Date.now()}`;
  const { page } = await open(browser, composedAddress(channel), 'HLS plug-in');
  await expectPlaying(page);
  const since = Date.now();
  await page.goto(composedAddress(channel));
  await expectPlaying(page);
  const direct = origins.allowed.requests.filter((r) => r.at >= since && r.headers.origin);
  assert.deepStrictEqual(direct.map((r) => r.path), [], 'no direct attempt on the second play');
  await page.close();
});

test('same-host and CORS-enabled streams never touch the relay', async (t) => {
  for (const engine of PLUGIN_ENGINES) {
    for (const channel of ['127.0.0.1/live/sample/index.m3u8', `127.0.0.1:${PORTS.allowed}/cors/index.m3u8`]) {
      await t.test(`${channel}, ${engine}`, async () => {
        const { page, requests } = await open(browser, composedAddress(channel), engine);
        await expectPlaying(page);
        assert.deepStrictEqual(requests.filter((url) => url.includes('/relay/')), []);
        await page.close();
      });
    }
  }
});

test('a stream the relay may not fetch, or that it cannot reach, says so', async (t) => {
  const cases = [
    { name: 'origin not allowed', channel: `127.0.0.1:${PORTS.notAllowed}/plain/index.m3u8`,
      message: MESSAGES.notShared, reason: MESSAGES.refused },
    { name: 'allowed origin that is down', channel: `127.0.0.1:${PORTS.down}/plain/index.m3u8`,
      message: MESSAGES.relayFailed },
  ];
  for (const engine of PLUGIN_ENGINES) {
    for (const c of cases) {
      await t.test(`${c.name}, ${engine}`, async () => {
        const relayedBefore = fromRelay(origins.notAllowed).length;
        const { page } = await open(browser, composedAddress(c.channel), engine);
        await expectMessage(page, c.message, c.reason);
        assert.strictEqual(fromRelay(origins.notAllowed).length, relayedBefore, 'the relay connected to a refused origin');
        await page.close();
      });
    }
  }
});

test('with the relay off, a stream without CORS headers says so', async () => {
  await closeLeftPages(browser);
  hostScript('start.sh', {
    VELMO_HOST_LISTEN: RELAY_OFF_HOST.listen, VELMO_HOST_RUNTIME: RELAY_OFF_HOST.runtime,
    VELMO_HOST_SETTINGS: '/dev/null', VELMO_RELAY: 'off', VELMO_RELAY_ALLOW: `127.0.0.1:${PORTS.allowed}`,
  });
  const host = `http://${RELAY_OFF_HOST.listen}`;
  const relayedBefore = fromRelay(origins.allowed).length;
  const { page } = await open(browser, composedAddress(`127.0.0.1:${PORTS.allowed}/plain/index.m3u8`, host), 'HLS plug-in');
  await expectMessage(page, MESSAGES.notShared, MESSAGES.off);
  assert.strictEqual(fromRelay(origins.allowed).length, relayedBefore);
  await page.close();
});

test('the relay refuses what its rules do not allow, with a plain 403, and connects nowhere then', async () => {
  await closeLeftPages(browser);
  const cases = [
    // [address, options, status, verdict]
    [`/relay/http/127.0.0.1:${PORTS.notAllowed}/plain/index.m3u8`, {}, 403, 'refused'],
    [`/relay/http/localhost:${PORTS.notAllowed}/plain/index.m3u8`, {}, 403, 'refused'],
    [`/relay/http/127.0.0.1/ckplayer/ckplayer.swf`, {}, 403, 'refused'],
    [`/relay/http/127.0.0.2:${PORTS.allowed}/plain/index.m3u8`, {}, 403, 'refused'],
    [`/relay/http/0.0.0.0:${PORTS.allowed}/plain/index.m3u8`, {}, 403, 'refused'],
    [`/relay/http/[::1]:${PORTS.allowed}/plain/index.m3u8`, {}, 403, 'refused'],
    [`/relay/http/[::ffff:127.0.0.1]:${PORTS.notAllowed}/plain/index.m3u8`, {}, 403, 'refused'],
    [`/relay/ftp/127.0.0.1:${PORTS.allowed}/plain/index.m3u8`, {}, 400, 'refused'],
    [`/relay/http/user:secret@127.0.0.1:${PORTS.allowed}/plain/index.m3u8`, {}, 400, 'refused'],
    [`/relay/http/127.0.0.1:${PORTS.allowed}/plain/index.m3u8`, { method: 'POST' }, 405, 'refused'],
    [`/relay/hop-6/http/127.0.0.1:${PORTS.allowed}/plain/index.m3u8`, {}, 502, 'unreachable'],
  ];
  const counts = () => Object.values(origins).map((origin) => origin.requests.length);
  const before = counts();
  for (const [address, options, status, verdict] of cases) {
    const answer = await get(address, options);
    assert.deepStrictEqual([answer.status, answer.headers['x-velmo-relay']], [status, verdict], address);
    assert.ok(answer.body.length < 100 && answer.headers['content-type'].startsWith('text/plain'), answer.body);
  }
  assert.deepStrictEqual(counts(), before, 'no request reached a stream server');
});

test('the relay rewrites addresses into itself and passes on only what a stream needs', async (t) => {
  // The rewrite itself is tested case by case against the table both relays share
  // (tests/rewrite-test.lua, and the program's unit tests); here, that nginx applies it.
  await t.test('every address in a playlist, in lines and URI attributes, leads into the relay', async () => {
    const answer = await get(`/relay/http/127.0.0.1:${PORTS.allowed}/keyed.m3u8`);
    assert.strictEqual(answer.body, '#EXTM3U\n' +
      `#EXT-X-MAP:URI="/relay/http/127.0.0.1:${PORTS.allowed}/init.mp4"\n` +
      `#EXT-X-KEY:METHOD=AES-128,URI="/relay/http/127.0.0.1:${PORTS.allowed}/key",IV=0x1\n` +
      `#EXTINF:2,\r\n/relay/http/127.0.0.1:${PORTS.allowed}/relative.ts\r\n#EXTINF:2,\r\n/relay/http/127.0.0.1:${PORTS.allowed}/absolute.ts?token=1\r\n`);
  });
  await t.test('a playlist that moved names its segments where it ended up', async () => {
    const answer = await get(`/relay/hop-1/http/127.0.0.1:${PORTS.redirectTarget}/plain/index.m3u8`);
    const names = answer.body.split('\n').filter((line) => line && !line.startsWith('#'));
    assert.ok(names.length >= 2 && names.every((name) => name.startsWith(`/relay/http/127.0.0.1:${PORTS.redirectTarget}/plain/`)), answer.body);
  });
  await t.test('redirects lead back into the relay, counted', async () => {
    const cases = [
      ['/moved/index.m3u8', `/relay/hop-1/http/127.0.0.1:${PORTS.redirectTarget}/plain/index.m3u8`],
      ['/moved/relative.m3u8', `/relay/hop-1/http/127.0.0.1:${PORTS.allowed}/plain/index.m3u8`],
      ['/moved/query.m3u8', `/relay/hop-1/http/127.0.0.1:${PORTS.allowed}/moved/query.m3u8?token=2`],
      ['/moved/secure.m3u8', `/relay/hop-1/https/127.0.0.1:${PORTS.tls}/plain/index.m3u8`],
    ];
    for (const [from, to] of cases) {
      assert.strictEqual((await get(`/relay/http/127.0.0.1:${PORTS.allowed}${from}`)).headers.location, to, from);
    }
    const twice = await get(`/relay/hop-1/http/127.0.0.1:${PORTS.allowed}/moved/index.m3u8`);
    assert.strictEqual(twice.headers.location, `/relay/hop-2/http/127.0.0.1:${PORTS.redirectTarget}/plain/index.m3u8`);
  });
  await t.test('https: a certificate the system does not trust is refused', async () => {
    const answer = await get(`/relay/https/127.0.0.1:${PORTS.tls}/plain/index.m3u8`);
    assert.deepStrictEqual([answer.status, answer.headers['x-velmo-relay']], [502, 'unreachable']);
    assert.strictEqual(origins.tls.requests.length, 0);
  });
  await t.test('no cookies, credentials or page address go upstream; no cookie comes back', async () => {
    const answer = await get(`/relay/http/127.0.0.1:${PORTS.allowed}/cookie`, {
      headers: { Cookie: 'viewer=1', Authorization: 'Basic dmlld2VyOjE=', Referer: `${HOST}/ckplayer/ckplayer.swf?a=x`, Range: 'bytes=0-1' },
    });
    assert.strictEqual(answer.headers['set-cookie'], undefined);
    const seen = origins.allowed.requests[origins.allowed.requests.length - 1].headers;
    assert.deepStrictEqual([seen.cookie, seen.authorization, seen.referer, seen.range, seen.host],
      [undefined, undefined, undefined, 'bytes=0-1', `127.0.0.1:${PORTS.allowed}`]);
  });
  await t.test('HEAD is answered with the headers alone, and fetches no body', async () => {
    const answer = await get(`/relay/http/127.0.0.1:${PORTS.allowed}/cookie?head`, { method: 'HEAD' });
    assert.deepStrictEqual([answer.status, answer.body, answer.headers['content-type']], [200, '', 'application/octet-stream']);
    const seen = origins.allowed.requests[origins.allowed.requests.length - 1];
    assert.deepStrictEqual([seen.path, seen.method], ['/cookie?head', 'HEAD']);
  });
  await t.test('segments stream through: the first half arrives before the server sends the rest', async () => {
    // nginx passes on full buffers (8 KB) while it caches: all of the first half but its last
    // buffer must be through before the server goes on. Released after 5 s in any case.
    const BUFFER = 8192;
    const outcome = await new Promise((resolve, reject) => {
      let bytes = 0;
      let before = null;
      const release = () => {
        if (before !== null) return;
        before = bytes;
        if (origins.allowed.release) { origins.allowed.release(); origins.allowed.release = null; }
      };
      const timer = setTimeout(release, 5000);
      // An address of this run alone: a copy the cache kept from an earlier run would come at once.
      http.get(`${HOST}/relay/http/127.0.0.1:${PORTS.allowed}/slow.ts?run=${Date.now()}`, (response) => {
        response.on('data', (chunk) => {
          bytes += chunk.length;
          if (bytes >= 65536 - BUFFER) release();
        });
        response.on('end', () => { clearTimeout(timer); resolve({ before, bytes }); });
      }).on('error', reject).setTimeout(20000, function () { this.destroy(new Error('no answer within 20 s: slow.ts')); });
    });
    assert.ok(outcome.before >= 65536 - BUFFER, `${outcome.before} bytes before the server sent the rest`);
    assert.strictEqual(outcome.bytes, 2 * 65536);
  });
});

test('nothing of the stream server acts on the host or its viewers, nothing of a viewer goes upstream', async (t) => {
  await closeLeftPages(browser);
  await t.test('only a stream\'s own headers pass: no X-Accel-*, downloads, sign-ins, cookies, grants or verdicts', async () => {
    const answer = await get(`/relay/http/127.0.0.1:${PORTS.allowed}/hostile/headers.ts`);
    assert.deepStrictEqual([answer.status, answer.body, answer.headers.etag], [200, 'segment', '"v1"']);
    for (const name of ['x-accel-redirect', 'x-accel-limit-rate', 'x-accel-buffering', 'content-disposition',
      'www-authenticate', 'set-cookie', 'access-control-allow-origin', 'refresh', 'x-velmo-relay']) {
      assert.strictEqual(answer.headers[name], undefined, name);
    }
    assert.match(answer.headers['x-velmo-cache'], /^(MISS|HIT|EXPIRED|UPDATING)$/);
  });
  await t.test('a server that asks for credentials gets the verdict, never a sign-in prompt', async () => {
    const answer = await get(`/relay/http/127.0.0.1:${PORTS.allowed}/hostile/credentials.ts`);
    assert.deepStrictEqual([answer.status, answer.headers['x-velmo-relay'], answer.headers['www-authenticate']],
      [502, 'unreachable', undefined]);
    assert.match(answer.body, /credentials/);
  });
  await t.test('a playlist goes out to be asked for again, whatever its server says', async () => {
    const answer = await get(`/relay/http/127.0.0.1:${PORTS.allowed}/hostile/kept.m3u8`);
    assert.deepStrictEqual([answer.headers['cache-control'], answer.headers.expires], ['no-cache', undefined]);
  });
  await t.test('every viewer asks with the same agent; a request with a body is refused', async () => {
    for (const agent of ['viewer-one', 'viewer-two']) {
      await get(`/relay/http/127.0.0.1:${PORTS.allowed}/whoami.ts?agent=${agent}`, { headers: { 'User-Agent': agent, Accept: 'text/html' } });
    }
    const seen = origins.allowed.requests.filter((r) => r.path.startsWith('/whoami.ts?agent='));
    assert.strictEqual(seen.length, 2);
    assert.deepStrictEqual(seen.map((r) => [r.headers['user-agent'], r.headers.accept]),
      [[seen[0].headers['user-agent'], '*/*'], [seen[0].headers['user-agent'], '*/*']]);
    assert.ok(!/viewer/.test(seen[0].headers['user-agent']), seen[0].headers['user-agent']);
    const before = origins.allowed.requests.length;
    const answer = await get(`/relay/http/127.0.0.1:${PORTS.allowed}/whoami.ts?body`, {
      headers: { 'Content-Type': 'text/plain', 'Content-Length': '21' }, body: 'GET /admin HTTP/1.1\r\n',
    });
    assert.deepStrictEqual([answer.status, answer.headers['x-velmo-relay']], [400, 'refused']);
    assert.strictEqual(origins.allowed.requests.length, before);
  });
  await t.test('answers the cache does not keep stream to their viewer and stop when it goes', async () => {
    const cache = path.join(process.env.VELMO_HOST_RUNTIME || '/tmp/velmo-player-host', 'cache');
    const cacheBytes = () => Number(execFileSync('du', ['-sb', cache]).toString().split('\t')[0]);
    for (const [address, what] of [['/large.ts', 'over the cap'], ['/endless.ts', 'of unknown length'],
      ['/endless.m3u8', 'a playlist of unknown length']]) {
      // What earlier tests left in the host's cache stays there: only what this answer adds counts.
      const before = cacheBytes();
      await new Promise((resolve) => {
        const request = http.get(relayed(PORTS.allowed, address), (response) => {
          response.resume();
          setTimeout(() => { request.destroy(); resolve(); }, 1000);
        });
        request.on('error', resolve);
      });
      await new Promise((resolve) => setTimeout(resolve, 1500));
      const flood = origins.allowed.floods[address];
      assert.ok(flood.closed, `${what}: the relay still reads from the stream server`);
      const sent = flood.bytes;
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.strictEqual(flood.bytes, sent, what);
      assert.ok(sent < 150 * 1024 * 1024, `${what}: ${sent} bytes sent`);
      const added = cacheBytes() - before;
      assert.ok(added < 20 * 1024 * 1024, `${what}: ${added} bytes added to the cache`);
    }
  });
});

test('each viewer has its own budget: one past its rate gets 429, another address nothing of it', async () => {
  // From other loopback addresses than the host's own (127.0.0.1 is not limited: the crowd
  // benchmark and a parent's edges on this machine come from it).
  const ask = (from, i) => new Promise((resolve) => {
    http.get(relayed(PORTS.allowed, `/whoami.ts?limited=${i}`), { localAddress: from, agent: false }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    }).on('error', () => resolve(null));
  });
  const statuses = await Promise.all(Array.from({ length: 300 }, (_, i) => ask('127.0.0.9', i)));
  const limited = statuses.filter((status) => status === 429).length;
  const served = statuses.filter((status) => status === 200).length;
  assert.ok(limited > 0 && served >= 30 && served + limited === statuses.length, `${served} served, ${limited} limited`);
  const other = await Promise.all(Array.from({ length: 20 }, (_, i) => ask('127.0.0.10', `other-${i}`)));
  assert.deepStrictEqual(other, other.map(() => 200), 'a viewer at another address');
  assert.strictEqual((await get(`/relay/http/127.0.0.1:${PORTS.allowed}/whoami.ts?not-limited`)).status, 200);
});

test('a channel\'s request options go with every request of it, and with nothing else', async () => {
  // As the program composes them: values percent-encoded, in the relay address.
  const options = `Referer=${encodeURIComponent(GUARD.referer)}&User-Agent=${encodeURIComponent(GUARD.userAgent)}` +
    `&Origin=${encodeURIComponent(GUARD.origin)}`;
  const run = Date.now().toString(36);
  const guarded = (rest, opt = options) => `/relay/opt-${opt}/http/127.0.0.1:${PORTS.allowed}/guarded/${rest}?run=${run}`;
  const playlist = await get(guarded('index.m3u8'));
  assert.strictEqual(playlist.status, 200, playlist.body);
  const named = playlist.body.split('\n').filter((line) => line && !line.startsWith('#EXTINF') && !line.startsWith('#EXTM3U'));
  assert.ok(named.length === 3 && named.every((line) => line.includes(`/relay/opt-${options}/http/`)), playlist.body);
  const redirect = await get(guarded('moved.ts'));
  assert.strictEqual(redirect.headers.location, `/relay/hop-1/opt-${options}/http/127.0.0.1:${PORTS.allowed}/guarded/s0.ts`);
  for (const rest of ['k.key', 's0.ts']) assert.deepStrictEqual([(await get(guarded(rest))).status, rest], [200, rest]);
  assert.strictEqual((await get(redirect.headers.location)).body, 'ok');
  // The same address without them is another answer, not the one kept for the channel.
  assert.strictEqual((await get(`/relay/http/127.0.0.1:${PORTS.allowed}/guarded/s0.ts?run=${run}`)).status, 403);
  // Malformed or too long: refused, naming nothing of the values; and the log keeps none of them.
  for (const bad of ['Cookie=a%3D1', `Referer=${'a'.repeat(1025)}`, 'Referer=a%0D%0AX-Injected%3A%201', 'Referer']) {
    const answer = await get(guarded('s0.ts', bad));
    assert.deepStrictEqual([answer.status, answer.headers['x-velmo-relay'], answer.body], [400, 'refused', 'relay: malformed request options\n']);
  }
  const log = fs.readFileSync(path.join(process.env.VELMO_HOST_RUNTIME || '/tmp/velmo-player-host', 'logs', 'access.log'), 'utf8');
  assert.ok(log.includes(`/relay/opt-(options)/http/127.0.0.1:${PORTS.allowed}/guarded/s0.ts?run=${run}`));
  assert.ok(!log.includes('guard.example') && !log.includes('Guarded'), 'an option value in the access log');
});

test('the relay never relays itself, nor what an operator refuses', async () => {
  const before = origins.allowed.requests.length;
  const cases = [
    [`/relay/http/127.0.0.1:${PORTS.allowed}/relay/http/127.0.0.1:${PORTS.allowed}/plain/index.m3u8`, 403, {}, 'relay address'],
    [`/relay/http/127.0.0.1:${PORTS.allowed}//%72elay/http/x/y.ts`, 403, {}, 'relay address'],
    [`/relay/http/127.0.0.1:${PORTS.allowed}/plain/index.m3u8`, 403, { 'X-Velmo-Hop': '1' }, 'a relay made'],
    [`/relay/http/127.0.0.1:${PORTS.allowed}/${'x'.repeat(5000)}.ts`, 414, {}, 'longer'],
    [`/relay/http/127.0.0.2:${PORTS.allowed}/plain/index.m3u8`, 403, {}, 'operator refuses'],
    ['/relay/http/denied.test/plain/index.m3u8', 403, {}, 'operator refuses'],
    // The denied 127.0.0.2 in every form that carries an IPv4 address.
    ...['[::ffff:127.0.0.2]', '[64:ff9b::7f00:2]', '[2002:7f00:2::1]', '[::7f00:2]'].map((host) =>
      [`/relay/http/${host}:${PORTS.allowed}/plain/index.m3u8`, 403, {}, 'operator refuses']),
  ];
  for (const [address, status, headers, why] of cases) {
    const answer = await get(address, { headers });
    assert.deepStrictEqual([answer.status, answer.headers['x-velmo-relay']], [status, 'refused'], address.slice(0, 80));
    assert.ok(answer.body.includes(why), answer.body);
  }
  // Bytes nginx's parser lets through unencoded (sent raw: a URL would encode them), which some
  // server may read as a separator.
  for (const byte of ['\x80', '\xff']) {
    const raw = await new Promise((resolve, reject) => {
      const socket = require('net').connect(new URL(HOST).port || 80, new URL(HOST).hostname, () =>
        socket.write(`GET /relay/http/127.0.0.1:${PORTS.allowed}/a${byte}b.ts HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`, 'latin1'));
      let text = '';
      socket.on('data', (chunk) => { text += chunk.toString('latin1'); }).on('end', () => resolve(text)).on('error', reject);
    });
    assert.match(raw, /^HTTP\/1\.1 400 [^]*X-Velmo-Relay: refused[^]*unencoded bytes/i);
  }
  assert.strictEqual(origins.allowed.requests.length, before);
  // The relay's own fetches carry the mark another relay refuses.
  await get(`/relay/http/127.0.0.1:${PORTS.allowed}/whoami.ts?marked`);
  assert.strictEqual(origins.allowed.requests[origins.allowed.requests.length - 1].headers['x-velmo-hop'], '1');
});

test('the relay fetches each segment once for all viewers, and playlists stay live', async (t) => {
  await closeLeftPages(browser);
  const address = (port, rest) => `/relay/http/127.0.0.1:${port}${rest}`;
  const upstream = (origin, rest) => origin.requests.filter((r) => r.path === rest && !r.headers.origin).length;
  // Addresses of this run alone: the host's cache outlives a run of the tests.
  const run = Date.now().toString(36);
  await t.test('two viewers at once: the stream server sees each segment once', async () => {
    const viewer = async () => {
      const playlist = await get(address(PORTS.allowed, `/cached-${run}/index.m3u8`));
      const names = playlist.body.split('\n').filter((line) => line.endsWith('.ts')).map((line) => line.replace(/^.*\//, ''));
      assert.ok(names.length >= 2, playlist.body);
      const segments = await Promise.all(names.map((name) => get(address(PORTS.allowed, `/cached-${run}/${name}`))));
      assert.ok(segments.every((s) => s.status === 200 && s.body.length > 1000), 'whole segments');
      return { names, segments };
    };
    const viewers = await Promise.all([viewer(), viewer()]);
    const names = [...new Set(viewers.flatMap((v) => v.names))];
    assert.deepStrictEqual(names.map((name) => upstream(origins.allowed, `/cached-${run}/${name}`)), names.map(() => 1), names.join(' '));
    for (const name of viewers[0].names.filter((n) => viewers[1].names.includes(n))) {
      const [a, b] = viewers.map((v) => v.segments[v.names.indexOf(name)].body);
      assert.strictEqual(a, b, name);
    }
  });
  await t.test('a playlist is fetched again once it is two seconds old, never later', async () => {
    const sequence = async () => Number(/MEDIA-SEQUENCE:(\d+)/.exec((await get(address(PORTS.allowed, `/counter.m3u8?run=${run}`))).body)[1]);
    const first = await sequence();
    const fetchedAt = Date.now();
    assert.strictEqual(await sequence(), first, 'a second viewer at once gets the same copy');
    await new Promise((resolve) => setTimeout(resolve, 2100 - (Date.now() - fetchedAt)));
    assert.ok(await sequence() > first, 'a copy older than two seconds is not handed out');
  });
  await t.test('while a stuck server is asked anew, viewers get the last copy for ten seconds, then 504', async () => {
    const rest = address(PORTS.allowed, `/stalls.m3u8?run=${run}`);
    const first = await get(rest);
    assert.strictEqual(first.status, 200);
    const fetchedAt = Date.now();
    origins.allowed.stall = true;
    // A viewer's request every 400 ms; the one that updates the copy waits on the stuck server.
    const asking = [];
    while (Date.now() - fetchedAt < 14000) {
      const age = Date.now() - fetchedAt;
      asking.push(get(rest, { timeout: 30000 }).then((answer) =>
        ({ age, status: answer.status, body: answer.body, verdict: answer.headers['x-velmo-relay'] }), () => null));
      await new Promise((resolve) => setTimeout(resolve, 400));
    }
    const answers = (await Promise.all(asking).finally(() => { origins.allowed.stall = false; })).filter(Boolean);
    const stale = answers.filter((answer) => answer.status === 200);
    assert.ok(stale.length > 5 && stale.every((answer) => answer.body === first.body && answer.age < 12000),
      stale.map((answer) => answer.age).join(' '));
    const late = answers.filter((answer) => answer.age > 12000);
    assert.ok(late.length > 0 && late.every((answer) => answer.status === 504 && answer.verdict === 'unreachable'),
      JSON.stringify(late.map(({ age, status }) => [age, status])));
  });
  await t.test('the same path on another stream server is another stream', async () => {
    const bodies = [];
    for (const port of [PORTS.allowed, PORTS.redirectTarget, PORTS.allowed]) bodies.push((await get(address(port, `/whoami.ts?run=${run}`))).body);
    assert.deepStrictEqual(bodies, [`served by ${PORTS.allowed}`, `served by ${PORTS.redirectTarget}`, `served by ${PORTS.allowed}`]);
    assert.deepStrictEqual([upstream(origins.allowed, `/whoami.ts?run=${run}`), upstream(origins.redirectTarget, `/whoami.ts?run=${run}`)], [1, 1]);
  });
});

test('hostile answers from a stream server: the relay stays fast and nothing it returns can run', async (t) => {
  const relayedPath = (rest) => `/relay/http/127.0.0.1:${PORTS.allowed}${rest}`;
  const grows = `/grows/abcdefghijklmnopqrstuvwx/index.m3u8?run=${Date.now()}`;
  await t.test('playlists with long lines are answered at once, and other viewers meanwhile', async () => {
    const cases = [
      // [path, what the answer holds]
      ['/hostile/spaces.m3u8', (body) => body.startsWith(`#EXTM3U\n${relayedPath('/plain/index0.ts')} `)],
      ['/hostile/one-line.m3u8', (body) => body === 'relay: refused, the playlist holds a line longer than 65536 bytes\n'],
      [`/hostile/${'d/'.repeat(1000)}short-lines.m3u8`, (body) => /^relay: refused, .* bytes once rewritten\n$/.test(body)],
      // 12 MB once rewritten: kept rewritten, and handed out again from there.
      ...[1, 2].map(() => [grows, (body) => body.length > 11e6 && body.split('\n').slice(1, -1).every((line) =>
        line.startsWith(relayedPath('/grows/abcdefghijklmnopqrstuvwx/')))]),
    ];
    for (const [rest, holds] of cases) {
      const started = Date.now();
      const playlist = get(relayedPath(rest));
      // Another viewer's request, sent while the playlist is being handled by the host's worker.
      await new Promise((resolve) => setTimeout(resolve, 20));
      const other = await get('/ckplayer/jym3u8.swf', { method: 'HEAD' });
      const otherTook = Date.now() - started;
      const answer = await playlist;
      const took = Date.now() - started;
      assert.strictEqual(answer.status, 200, rest);
      assert.ok(holds(answer.body), `${rest}: ${answer.body.slice(0, 200)}`);
      assert.strictEqual(answer.headers['content-type'], 'application/vnd.apple.mpegurl');
      assert.strictEqual(other.status, 200);
      // Far above what a linear pass takes, far below the minutes the old trimming took.
      assert.ok(took < 5000 && otherTook < 5000, `${rest}: ${took} ms, another viewer ${otherTook} ms`);
    }
  });
  await t.test('scripts and pages come out as bytes that no engine runs', async () => {
    for (const rest of ['/hostile/script.js', '/hostile/page.html', '/cookie']) {
      const answer = await get(relayedPath(rest));
      assert.deepStrictEqual([answer.status, answer.headers['content-type'], answer.headers['x-content-type-options']],
        [200, 'application/octet-stream', 'nosniff'], rest);
      assert.match(answer.headers['content-security-policy'], /sandbox/, rest);
    }
    const refused = await get(`/relay/http/127.0.0.1:${PORTS.notAllowed}/hostile/script.js`);
    assert.deepStrictEqual([refused.status, refused.headers['x-content-type-options']], [403, 'nosniff']);
  });
  await t.test('a page of the host loading a relayed script does not run it', async () => {
    const { page } = await open(browser, `${HOST}/ckplayer/ckplayer.swf?c=0&p=1`, 'HLS plug-in');
    const outcome = await page.evaluate((src) => new Promise((resolve) => {
      const script = document.createElement('script');
      script.onload = () => resolve({ loaded: true, ran: window.hostileRan === true });
      script.onerror = () => resolve({ loaded: false, ran: window.hostileRan === true });
      script.src = src;
      document.head.appendChild(script);
    }), relayedPath('/hostile/script.js'));
    assert.deepStrictEqual(outcome, { loaded: false, ran: false });
    await page.close();
  });
});
