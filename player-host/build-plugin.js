// Builds the page's HLS plug-in: the Promise polyfill, then hls.js (whose last line for the
// Internet Explorer 11 engine is 1.1.x), in one ES5 file that defines window.Hls.
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const parts = [
  require.resolve('promise-polyfill/dist/polyfill.min.js'),
  require.resolve('hls.js/dist/hls.min.js'),
];
const out = path.join(__dirname, 'www', 'hls-plugin.js');
const text = parts.map((file) => fs.readFileSync(file, 'utf8')).join(';\n');
const plugin = Buffer.from('/* Velmo HLS plug-in: promise-polyfill 8.3.0 + hls.js 1.1.5 */\n' + text + '\n');
// Compressed once here at the highest level, for clients that accept gzip (nginx's gzip_static).
const compressed = zlib.gzipSync(plugin, { level: 9 });
// Written beside and renamed, so that a running host never serves half a file; the compressed
// copy first, so that it is never older than the plain one.
for (const [file, bytes] of [[out + '.gz', compressed], [out, plugin]]) {
  fs.writeFileSync(file + '.new', bytes);
  fs.renameSync(file + '.new', file);
}
console.log('wrote ' + path.relative(process.cwd(), out) + ' (' + plugin.length + ' bytes, ' + compressed.length + ' compressed)');
