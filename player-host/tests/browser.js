// What the browser tests share: Debian's chromium driven through playwright-core, the engines the
// player page meets, the address the program composes, and waits on the page's own state.
'use strict';
const assert = require('node:assert');
const fs = require('fs');
const http = require('http');
const { chromium } = require('playwright-core');

const HOST = process.env.VELMO_HOST_URL || 'http://127.0.0.1';

// The program composes the page address from a channel's address (no scheme) like this.
function composedAddress(channel, host = HOST) {
  return `${host}/ckplayer/ckplayer.swf?c=0&p=1&f=${host}/ckplayer/jym3u8.swf&a=http://${channel}&s=4&c=0&p=1&b=0&wh=16:9&lv=1`;
}

function programAddress() {
  const file = process.env.VELMO_PLAYER_ADDRESS_FILE;
  assert.ok(file, 'VELMO_PLAYER_ADDRESS_FILE names the address the program composed');
  return fs.readFileSync(file, 'utf8').trim();
}

function launch() {
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] });
}

// How each engine is made from this chromium: the web-browser control's engine has no HLS of its
// own (the page uses its plug-in); the old engine is that of Internet Explorer 11, which lacks
// everything below as well, so that a change that needs any of it fails here instead of for a user.
const ENGINE_SETUP = {
  'native HLS': null,
  'HLS plug-in': () => {
    const canPlayType = HTMLMediaElement.prototype.canPlayType;
    HTMLMediaElement.prototype.canPlayType = function (type) {
      return /mpegurl/i.test(type) ? '' : canPlayType.call(this, type);
    };
  },
  'old engine': () => {
    const iterator = Symbol.iterator;  // before Symbol is taken away below
    const canPlayType = HTMLMediaElement.prototype.canPlayType;
    HTMLMediaElement.prototype.canPlayType = function (type) {
      return /mpegurl/i.test(type) ? '' : canPlayType.call(this, type);
    };
    // What the page and its plug-in see; Playwright's own script in the page (which reads some of
    // these while it hands results back) still gets the originals.
    const fromPlaywright = () => /UtilityScript/.test(new Error().stack);
    const hide = (object, name, standIn) => {
      const descriptor = Object.getOwnPropertyDescriptor(object, name);
      if (!descriptor || !descriptor.configurable) return;  // constants such as Number.EPSILON stay
      // An accessor (document.currentScript, window.crypto) answers for the object it is read on.
      const original = function () { return descriptor.get ? descriptor.get.call(this) : descriptor.value; };
      Object.defineProperty(object, name, {
        get() { return fromPlaywright() ? original.call(this) : standIn; },
        set: (value) => Object.defineProperty(object, name, { value, configurable: true, writable: true }),
        configurable: true,
      });
    };
    const drop = (object, names) => { for (const name of names) hide(object, name, undefined); };
    // A hidden name is still `in` its object; what libraries test that way (core-js asks whether
    // "values" is in a prototype before it makes an iterator of its own) is taken away for good.
    const remove = (object, names) => { for (const name of names) delete object[name]; };
    // The ES2015+ library.
    drop(window, ['Promise', 'fetch', 'Symbol', 'Reflect', 'Proxy', 'TextDecoder', 'TextEncoder', 'AbortController',
      'ReadableStream', 'queueMicrotask', 'structuredClone', 'BigInt']);
    drop(Array, ['from', 'of']);
    drop(Array.prototype, ['find', 'findIndex', 'includes', 'fill', 'copyWithin', 'flat', 'flatMap', 'at', 'findLast',
      'findLastIndex']);
    remove(Array.prototype, ['entries', 'keys', 'values']);
    drop(Object, ['assign', 'values', 'entries', 'fromEntries', 'is', 'getOwnPropertyDescriptors']);
    drop(String, ['fromCodePoint', 'raw']);
    drop(String.prototype, ['startsWith', 'endsWith', 'includes', 'repeat', 'padStart', 'padEnd', 'trimStart', 'trimEnd',
      'codePointAt', 'normalize', 'at', 'replaceAll']);
    drop(Number, ['isFinite', 'isNaN', 'isInteger', 'isSafeInteger', 'parseFloat', 'parseInt', 'EPSILON',
      'MAX_SAFE_INTEGER', 'MIN_SAFE_INTEGER']);
    drop(Math, ['trunc', 'sign', 'log2', 'log10', 'cbrt', 'hypot', 'clz32', 'fround', 'imul', 'expm1', 'log1p', 'sinh',
      'cosh', 'tanh', 'asinh', 'acosh', 'atanh']);
    // Its Map, Set and WeakMap: the constructors ignore an iterable, set and add return undefined
    // (no chaining), and there is nothing to iterate with but forEach. No WeakSet.
    const oldCollection = (name, adder, drops) => {
      const Native = window[name];
      const proto = Native.prototype;
      const Old = function () {
        if (!(this instanceof Old)) throw new TypeError(`${name}: 'this' is not a ${name} object`);
        return new Native();
      };
      Old.prototype = proto;
      const add = proto[adder];
      Object.defineProperty(proto, adder, {
        value: function (key, value) {
          const result = add.call(this, key, value);
          return fromPlaywright() ? result : undefined;
        },
        configurable: true,
        writable: true,
      });
      remove(proto, drops);
      hide(proto, iterator, undefined);
      hide(window, name, Old);
    };
    const SET_ALGEBRA = ['union', 'intersection', 'difference', 'symmetricDifference', 'isSubsetOf', 'isSupersetOf',
      'isDisjointFrom'];
    oldCollection('Map', 'set', ['keys', 'values', 'entries']);
    oldCollection('Set', 'add', ['keys', 'values', 'entries', ...SET_ALGEBRA]);
    oldCollection('WeakMap', 'set', []);
    drop(Map, ['groupBy']);
    drop(window, ['WeakSet', 'WeakRef', 'FinalizationRegistry', 'URLSearchParams']);
    // Its own names for what came later under standard ones.
    const msCrypto = window.crypto;
    drop(window, ['crypto']);  // an accessor of Window.prototype in this engine: hidden where it is read
    window.msCrypto = msCrypto;
    const matches = Element.prototype.matches;
    drop(Element.prototype, ['matches']);
    Element.prototype.msMatchesSelector = matches;
    drop(Document.prototype, ['currentScript']);
    if (window.MediaSource) drop(MediaSource.prototype, ['setLiveSeekableRange', 'clearLiveSeekableRange']);
    if (window.SourceBuffer) drop(SourceBuffer.prototype, ['changeType']);
    // Typed arrays have set and subarray, and little else.
    const TypedArray = Object.getPrototypeOf(Uint8Array);
    drop(TypedArray, ['from', 'of']);
    drop(TypedArray.prototype, ['slice', 'fill', 'find', 'findIndex', 'includes', 'indexOf', 'lastIndexOf', 'forEach',
      'map', 'filter', 'reduce', 'reduceRight', 'some', 'every', 'join', 'reverse', 'sort', 'copyWithin', 'entries',
      'keys', 'values', 'at']);
    // No URL, Event or CustomEvent constructors (URL keeps its object addresses for media sources).
    const unconstructible = (original) => {
      const stand = function () { throw new TypeError('Object doesn\'t support this action'); };
      stand.prototype = original.prototype;
      return stand;
    };
    const url = unconstructible(URL);
    url.createObjectURL = URL.createObjectURL;
    url.revokeObjectURL = URL.revokeObjectURL;
    hide(window, 'URL', url);
    hide(window, 'Event', unconstructible(Event));
    hide(window, 'CustomEvent', unconstructible(CustomEvent));
    // No address of the answer after redirects, no workers from blob addresses, no promise from play().
    Object.defineProperty(XMLHttpRequest.prototype, 'responseURL', { get: () => undefined, configurable: true });
    const Worker = window.Worker;
    window.Worker = function (address) {
      if (/^blob:/i.test(String(address))) throw new Error('SecurityError');
      return new Worker(address);
    };
    // That engine has no autoplay policy either: what this chromium would refuse to play with
    // sound it plays muted here, so that the page meets an engine that simply plays.
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      const video = this;
      const started = play.call(video);
      if (started && started.catch) {
        started.catch((error) => {
          if (error && error.name === 'NotAllowedError') { video.muted = true; play.call(video).catch(() => {}); }
        });
      }
    };
    // Listener options objects are read as the capture flag.
    for (const method of ['addEventListener', 'removeEventListener']) {
      const original = EventTarget.prototype[method];
      EventTarget.prototype[method] = function (type, listener, options) { return original.call(this, type, listener, !!options); };
    }
    // Newer DOM conveniences.
    drop(Element.prototype, ['closest', 'remove', 'append', 'prepend', 'before', 'after', 'replaceWith', 'toggleAttribute']);
    drop(NodeList.prototype, ['forEach']);
  },
  'no HLS': () => {
    HTMLMediaElement.prototype.canPlayType = () => '';
    window.MediaSource = undefined;
    window.WebKitMediaSource = undefined;
  },
};

// Opens an address in a new page of an engine and records every request the page makes.
async function open(browser, address, engine = 'native HLS') {
  const page = await browser.newPage();
  if (ENGINE_SETUP[engine]) await page.addInitScript(ENGINE_SETUP[engine]);
  // Counts the page's requests to play before the video has its source: the media element's load
  // algorithm pauses the video again when the source is then set, so such a request may be lost.
  await page.addInitScript(() => {
    window.__playsWithoutSource = 0;
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      if (!this.src && !this.currentSrc) window.__playsWithoutSource += 1;
      return play.apply(this, arguments);
    };
  });
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(address);
  return { page, requests };
}

// One request as a client outside the page sends it: status, headers and the whole body as bytes.
// A host that does not answer fails the test instead of hanging the run.
function fetchAnswer(url, { method = 'GET', headers = {}, body, timeout = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(url, { method, headers }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
      // An answer cut short (the host gave up on its stream server after the headers) ends no other way.
      response.on('error', reject);
    });
    request.on('error', reject);
    request.setTimeout(timeout, () => request.destroy(new Error(`no answer within ${timeout / 1000} s: ${url}`)));
    request.end(body);
  });
}

// Closes the pages an earlier, failed test left open: one still playing through the relay would
// add its requests to those a later test counts.
async function closeLeftPages(browser) {
  for (const context of browser.contexts()) await context.close();
}

async function playback(page) {
  return page.evaluate(() => {
    const video = document.getElementById('video');
    const quality = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality() : null;
    return {
      time: video.currentTime,
      frames: quality ? quality.totalVideoFrames : video.webkitDecodedFrameCount || 0,
      state: document.body.getAttribute('data-state'),
      status: document.getElementById('status').textContent,
      notice: document.getElementById('notice').textContent,
    };
  });
}

// Polls a condition in the page from here: Playwright's own waiting needs Promise in the page,
// which the old engine lacks.
async function waitFor(page, condition, argument, timeout, what) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(condition, argument)) return;
    if (Date.now() > deadline) {
      const state = await playback(page);
      assert.fail(`${what} within ${timeout} ms; the page is ${state.state}: ${state.status}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Waits until the video has played a second (its time advanced, and not by a seek to the live
// position alone) and frames were decoded.
async function expectPlaying(page) {
  await waitFor(page, () => document.getElementById('video').currentTime > 0, null, 30000, 'playing');
  const first = await playback(page);
  await waitFor(page, (t) => {
    const video = document.getElementById('video');
    let played = 0;
    for (let i = 0; i < video.played.length; i++) played += video.played.end(i) - video.played.start(i);
    return video.currentTime > t + 1 && played > 1;
  }, first.time, 15000, 'still playing');
  const later = await playback(page);
  assert.ok(later.frames > first.frames || later.frames > 10, `frames decoded: ${first.frames} -> ${later.frames}`);
  return later;
}

async function expectStatus(page, english, timeout = 20000) {
  await waitFor(page, (text) => document.getElementById('status').textContent.indexOf(text) >= 0, english, timeout,
    `the message "${english}"`);
  return playback(page);
}

module.exports = { HOST, ENGINE_SETUP, composedAddress, programAddress, launch, open, fetchAnswer, closeLeftPages, playback, waitFor,
  expectPlaying, expectStatus };
