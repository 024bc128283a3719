// Builds the player page from its files, and the page's plug-ins, each one ES5 file that first
// makes the engine's collections sound (below): the HLS plug-in (the Promise polyfill, then hls.js,
// whose last line for the Internet Explorer 11 engine is 1.1.x; defines window.Hls) and the live
// plug-in for MPEG-TS and FLV byte streams, loaded only for such channels (the Promise polyfill,
// our few ES2015 shims, then mpegts.js, whose build targets ES5; defines window.mpegts), and the DASH
// plug-in, loaded only for MPEG-DASH channels (the same, then dash.js 4.7.4's media player without
// its protection module, the last line built for this engine; defines window.dashjs).
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

// The player page: page/player.html with the page's script files in its one function, in order
// (each one concern; they share the function's scope).
const PAGE_SCRIPTS = ['state.js', 'query.js', 'screen.js', 'routes.js', 'kept.js', 'playback.js', 'prefetch.js', 'overlay.js',
  'tracks.js', 'keys.js', 'live.js', 'dash.js', 'hls.js', 'start.js'];
const MARK = '  // @page-scripts\n';

function writeWhole(file, bytes) {
  fs.writeFileSync(file + '.new', bytes);
  fs.renameSync(file + '.new', file);
}

const template = fs.readFileSync(path.join(__dirname, 'page', 'player.html'), 'utf8');
if (!template.includes(MARK)) throw new Error('page/player.html has no "@page-scripts" line');
const scripts = PAGE_SCRIPTS.map((name) => fs.readFileSync(path.join(__dirname, 'page', name), 'utf8')).join('\n');
writeWhole(path.join(__dirname, 'www', 'player.html'), template.replace(MARK, scripts));

// Map, Set and WeakMap made sound where the engine's are not. The Internet Explorer 11 engine has
// all three, but its constructors ignore an iterable (`new Map([[k, v]])` is empty), set and add
// return undefined, and nothing iterates them but forEach: a plug-in built "for IE11" may still
// rely on any of it (dash.js maps the video's ready states to its events with such a Map and then
// waits for an event it never names). core-js's collections, bundled into one ES5 function that
// runs first in each plug-in, only where the engine fails the test; an engine whose collections
// are sound keeps its own.
function collectionsPolyfill() {
  const esbuild = require('esbuild');
  const bundle = esbuild.buildSync({
    stdin: { contents: ['map', 'set', 'weak-map'].map((name) => `require('core-js/stable/${name}');`).join('\n'), resolveDir: __dirname },
    bundle: true, format: 'iife', target: 'es5', minify: true, write: false, legalComments: 'none', logLevel: 'error',
  }).outputFiles[0].text;
  const sound = 'function(){try{var m=new Map([[1,1]]),s=new Set([1]),w=new WeakMap;return m.size===1&&s.size===1&&' +
    'm.set(2,2)===m&&s.add(2)===s&&w.set(m,1)===w&&typeof m.entries==="function"&&typeof s.values==="function"}' +
    'catch(e){return false}}';
  return `if(!(${sound})()){${bundle}}`;
}
const COLLECTIONS = { banner: `core-js ${require('core-js/package.json').version} collections where unsound`, text: collectionsPolyfill() };

const plugins = [
  {
    file: 'hls-plugin.js',
    banner: 'promise-polyfill 8.3.0 + hls.js 1.1.5',
    parts: [COLLECTIONS, require.resolve('promise-polyfill/dist/polyfill.min.js'), require.resolve('hls.js/dist/hls.min.js')],
  },
  {
    file: 'live-plugin.js',
    banner: 'promise-polyfill 8.3.0 + shims + mpegts.js 1.8.0',
    parts: [COLLECTIONS, require.resolve('promise-polyfill/dist/polyfill.min.js'), path.join(__dirname, 'www', 'es2015-shims.js'),
      require.resolve('mpegts.js/dist/mpegts.js')],
  },
  {
    file: 'dash-plugin.js',
    banner: 'promise-polyfill 8.3.0 + shims + dash.js 4.7.4 (media player)',
    parts: [COLLECTIONS, require.resolve('promise-polyfill/dist/polyfill.min.js'), path.join(__dirname, 'www', 'es2015-shims.js'),
      require.resolve('dashjs/dist/dash.mediaplayer.min.js')],
  },
];
for (const plugin of plugins) {
  const out = path.join(__dirname, 'www', plugin.file);
  const text = plugin.parts.map((part) => (typeof part === 'string'
    ? fs.readFileSync(part, 'utf8').replace(/\n\/\/# sourceMappingURL=.*\s*$/, '\n') : part.text)).join(';\n');
  const banner = plugin.parts.filter((part) => typeof part !== 'string').map((part) => part.banner + ' + ').join('') + plugin.banner;
  const bytes = Buffer.from('/* Velmo plug-in: ' + banner + ' */\n' + text + '\n');
  // Compressed once here at the highest level, for clients that accept gzip (nginx's gzip_static).
  const compressed = zlib.gzipSync(bytes, { level: 9 });
  // Written beside and renamed, so that a running host never serves half a file; the compressed
  // copy first, so that it is never older than the plain one.
  for (const [file, content] of [[out + '.gz', compressed], [out, bytes]]) writeWhole(file, content);
  console.log('wrote ' + path.relative(process.cwd(), out) + ' (' + bytes.length + ' bytes, ' + compressed.length + ' compressed)');
}
