// The host's scripts as an operator runs them: start and stop configured by a settings file alone,
// a start that fails late leaves nothing running, and stop touches no process it did not start.
// The host runs on 127.0.0.6:80.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync, spawn } = require('child_process');
const { fetchAnswer } = require('./browser.js');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-scripts-'));
const runtime = path.join(folder, 'runtime');
const settings = path.join(folder, 'host.env');
fs.writeFileSync(settings, `# a host configured here alone\nVELMO_HOST_LISTEN=127.0.0.6:80\nVELMO_HOST_RUNTIME="${runtime}"\nVELMO_HOST_SAMPLE=off\n`);
const page = 'http://127.0.0.6/ckplayer/ckplayer.swf';

// The scripts with no VELMO_* setting in the environment but the ones given.
function script(name, env = {}) {
  const clean = Object.fromEntries(Object.entries(process.env).filter(([key]) => !key.startsWith('VELMO_')));
  return spawnSync('bash', [path.join(__dirname, '..', name)], { env: { ...clean, ...env }, encoding: 'utf8' });
}
// The nginx processes running with a runtime's configuration.
const nginxOf = (folder) => fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).filter((pid) => {
  try {
    const line = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    return line.startsWith('nginx') && line.includes(`${folder}/nginx.conf`);
  } catch (e) { return false; }
});
// Running, not a zombie left for a parent to reap.
const alive = (pid) => {
  try { return !/^State:\s+Z/m.test(fs.readFileSync(`/proc/${pid}/status`, 'utf8')); } catch (e) { return false; }
};
const served = () => fetchAnswer(page, { timeout: 2000 }).then((answer) => answer.status, () => null);

after(() => script('stop.sh', { VELMO_HOST_SETTINGS: settings }));

test('start and stop read the same settings file', async () => {
  assert.strictEqual(script('start.sh', { VELMO_HOST_SETTINGS: settings }).status, 0);
  assert.strictEqual(await served(), 200);
  const pid = Number(fs.readFileSync(path.join(runtime, 'nginx.pid'), 'utf8'));
  assert.strictEqual(script('stop.sh', { VELMO_HOST_SETTINGS: settings }).status, 0);
  assert.strictEqual(await served(), null);
  assert.ok(!alive(pid), 'nginx still runs');
});

test('stop leaves alone a process that a stale pid file names', () => {
  const stranger = spawn('sleep', ['30'], { stdio: 'ignore' });
  try {
    fs.mkdirSync(runtime, { recursive: true });
    for (const file of ['nginx.pid', 'ffmpeg.pid']) fs.writeFileSync(path.join(runtime, file), `${stranger.pid}\n`);
    assert.strictEqual(script('stop.sh', { VELMO_HOST_SETTINGS: settings }).status, 0);
    assert.ok(alive(stranger.pid), 'stop.sh killed a process it did not start');
    assert.ok(!fs.existsSync(path.join(runtime, 'nginx.pid')), 'the stale pid file is gone');
  } finally {
    stranger.kill();
  }
});

test('a start that fails after nginx is up leaves nothing running', async () => {
  // An ffmpeg that fails: the sample stream never starts, after nginx has.
  const bin = path.join(folder, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, 'ffmpeg'), '#!/bin/sh\necho "no encoder here" >&2\nexit 1\n', { mode: 0o755 });
  const started = script('start.sh', { VELMO_HOST_SETTINGS: settings, VELMO_HOST_SAMPLE: 'on', PATH: `${bin}:${process.env.PATH}` });
  assert.notStrictEqual(started.status, 0);
  assert.match(started.stderr, /sample stream did not start/);
  assert.strictEqual(await served(), null, 'nginx still answers');
  assert.ok(!fs.existsSync(path.join(runtime, 'nginx.pid')));
  assert.deepStrictEqual(nginxOf(runtime), []);
});
