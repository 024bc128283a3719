// Stream servers of other formats than HLS, on loopback, without CORS headers, as users' lists name
// them: udpxy (one live MPEG-TS encoding per group, every client joining it mid-stream, no length),
// a live FLV server (each client's answer starts with the FLV header, no length), a file server
// with ranges (MP4), an address that names no format (the same live TS), and MPEG-DASH live and on
// demand (/dash/).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { spawn, execFileSync } = require('child_process');

// A live encoding in real time: test picture and tone, a key frame every second.
function encoder(format) {
  return spawn('ffmpeg', ['-nostdin', '-loglevel', 'error', '-re', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25',
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100', '-c:v', 'libx264', '-preset', 'ultrafast',
    '-tune', 'zerolatency', '-pix_fmt', 'yuv420p', '-g', '25', '-keyint_min', '25', '-sc_threshold', '0',
    '-c:a', 'aac', '-b:a', '64k', '-f', format, 'pipe:1'], { stdio: ['ignore', 'pipe', 'ignore'] });
}

const TEST_PICTURE = ['-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100'];
const H264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25', '-keyint_min', '25', '-sc_threshold', '0'];
// Two video representations (for bitrate switching) and one audio.
const LADDER = ['-map', '0:v', '-map', '0:v', '-map', '1:a', ...H264, '-b:v:0', '300k', '-s:v:0', '320x180', '-b:v:1', '800k',
  '-c:a', 'aac', '-b:a', '64k', '-f', 'dash', '-adaptation_sets', 'id=0,streams=v id=1,streams=a'];

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', ...args]);
}

// The boxes of an MP4 file at its top level: type, offset and size.
function topBoxes(file) {
  const bytes = fs.readFileSync(file);
  const boxes = [];
  for (let at = 0; at + 8 <= bytes.length;) {
    const size = bytes.readUInt32BE(at);
    boxes.push({ type: bytes.toString('latin1', at + 4, at + 8), at, size });
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

// MPEG-DASH as servers publish it: on demand with SegmentTemplate (numbered segments, no timeline)
// and with SegmentBase (one indexed file per representation, read with ranges), an encrypted
// channel's manifest, and a live encoding with SegmentTemplate and SegmentTimeline.
function prepareDash(folder) {
  const vod = path.join(folder, 'dash', 'vod');
  fs.mkdirSync(vod, { recursive: true });
  ffmpeg([...TEST_PICTURE, '-t', '8', ...LADDER, '-use_template', '1', '-use_timeline', '0', '-seg_duration', '2',
    path.join(vod, 'manifest.mpd')]);
  const manifest = fs.readFileSync(path.join(vod, 'manifest.mpd'), 'utf8');
  fs.writeFileSync(path.join(vod, 'encrypted.mpd'), manifest.replace(/(<AdaptationSet[^>]*>)/g,
    '$1\n<ContentProtection schemeIdUri="urn:mpeg:dash:mp4protection:2011" value="cenc"/>' +
    '\n<ContentProtection schemeIdUri="urn:uuid:9a04f079-9840-4286-ab92-e65be0885f95"/>'));
  const base = path.join(folder, 'dash', 'base');
  fs.mkdirSync(base);
  const indexed = ['-movflags', '+frag_keyframe+empty_moov+default_base_moof+global_sidx', '-f', 'mp4'];
  ffmpeg([...TEST_PICTURE, '-t', '8', '-map', '0:v', ...H264, '-b:v', '300k', '-s', '320x180', ...indexed, path.join(base, 'video.mp4')]);
  ffmpeg([...TEST_PICTURE, '-t', '8', '-map', '1:a', '-c:a', 'aac', '-b:a', '64k', ...indexed, path.join(base, 'audio.mp4')]);
  const segmentBase = (file) => {
    const boxes = topBoxes(path.join(base, file));
    const moov = boxes.find((box) => box.type === 'moov');
    const sidx = boxes.find((box) => box.type === 'sidx');
    return `<BaseURL>${file}</BaseURL><SegmentBase indexRange="${sidx.at}-${sidx.at + sidx.size - 1}">` +
      `<Initialization range="0-${moov.at + moov.size - 1}"/></SegmentBase>`;
  };
  fs.writeFileSync(path.join(base, 'manifest.mpd'), `<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011" type="static"
     mediaPresentationDuration="PT8S" minBufferTime="PT2S">
  <Period id="0">
    <AdaptationSet contentType="video" mimeType="video/mp4" segmentAlignment="true" startWithSAP="1">
      <Representation id="v" codecs="avc1.42c00d" bandwidth="300000" width="320" height="180">${segmentBase('video.mp4')}</Representation>
    </AdaptationSet>
    <AdaptationSet contentType="audio" mimeType="audio/mp4" lang="en" segmentAlignment="true" startWithSAP="1">
      <Representation id="a" codecs="mp4a.40.2" bandwidth="64000" audioSamplingRate="44100">${segmentBase('audio.mp4')}</Representation>
    </AdaptationSet>
  </Period>
</MPD>
`);
  const live = path.join(folder, 'dash', 'live');
  fs.mkdirSync(live);
  return spawn('ffmpeg', ['-nostdin', '-loglevel', 'error', '-re', ...TEST_PICTURE, ...LADDER, '-use_template', '1',
    '-use_timeline', '1', '-seg_duration', '1', '-window_size', '10', '-extra_window_size', '5', path.join(live, 'manifest.mpd')],
  { stdio: 'ignore' });
}

// HLS with choices, as broadcasters publish it: two variants, audio renditions in two languages
// (Chinese the default) and an English subtitle track.
function prepareChoices(folder) {
  const choices = path.join(folder, 'choices');
  fs.mkdirSync(choices);
  ffmpeg([...TEST_PICTURE, '-f', 'lavfi', '-i', 'sine=frequency=660:sample_rate=44100', '-t', '8', '-map', '0:v', '-map', '0:v',
    '-map', '1:a', '-map', '2:a', ...H264, '-b:v:0', '300k', '-s:v:0', '320x180', '-b:v:1', '800k', '-c:a', 'aac', '-b:a', '64k',
    '-f', 'hls', '-hls_time', '2', '-hls_playlist_type', 'vod', '-hls_segment_filename', path.join(choices, '%v_%03d.ts'),
    '-master_pl_name', 'master.m3u8', '-var_stream_map',
    'v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud,language:zh,name:Chinese,default:yes a:1,agroup:aud,language:en,name:English',
    path.join(choices, '%v.m3u8')]);
  fs.writeFileSync(path.join(choices, 'en.vtt'), 'WEBVTT\n\n00:00:00.000 --> 00:00:08.000\nEnglish words\n');
  fs.writeFileSync(path.join(choices, 'subtitles.m3u8'),
    '#EXTM3U\n#EXT-X-TARGETDURATION:8\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:8,\nen.vtt\n#EXT-X-ENDLIST\n');
  const master = fs.readFileSync(path.join(choices, 'master.m3u8'), 'utf8')
    .replace(/(#EXT-X-STREAM-INF:[^\n]*)/g, '$1,SUBTITLES="subs"').replace('NAME="audio_2"', 'NAME="中文"')
    .replace('NAME="audio_3"', 'NAME="English"')
    .replace('#EXTM3U\n', '#EXTM3U\n#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="English",LANGUAGE="en",DEFAULT=NO,AUTOSELECT=NO,URI="subtitles.m3u8"\n');
  fs.writeFileSync(path.join(choices, 'master.m3u8'), master);
}

const FILE_TYPES = { '.mpd': 'application/dash+xml', '.m4s': 'video/mp4', '.mp4': 'video/mp4',
  '.m3u8': 'application/vnd.apple.mpegurl', '.ts': 'video/mp2t', '.vtt': 'text/vtt' };

// A file with ranges, as file servers send them.
function serveFile(request, response, file) {
  let size;
  try {
    size = fs.statSync(file).size;
  } catch (e) {
    response.writeHead(404);
    response.end();
    return;
  }
  const range = /^bytes=(\d+)-(\d*)$/.exec(request.headers.range || '');
  const start = range ? Number(range[1]) : 0;
  const end = range && range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
  response.writeHead(range ? 206 : 200, { 'Content-Type': FILE_TYPES[path.extname(file)] || 'application/octet-stream',
    'Accept-Ranges': 'bytes', 'Content-Length': end - start + 1, ...(range ? { 'Content-Range': `bytes ${start}-${end}/${size}` } : {}) });
  fs.createReadStream(file, { start, end }).pipe(response);
}

async function startFormatServer(port) {
  const requests = [];
  const clients = new Set();
  // The multicast group: encoded once, whatever the number of clients.
  const group = encoder('mpegts');
  group.stdout.on('data', (chunk) => { for (const client of clients) client.write(chunk); });
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-formats-'));
  const clip = path.join(folder, 'clip.mp4');
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25', '-f', 'lavfi',
    '-i', 'sine=frequency=440:sample_rate=44100', '-t', '8', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-movflags', '+faststart', clip]);
  const dashLive = prepareDash(folder);
  prepareChoices(folder);
  const encoders = new Set();
  const server = http.createServer((request, response) => {
    requests.push({ path: request.url, headers: request.headers });
    const url = request.url;
    if (/^\/(udp|rtp)\/127\.0\.0\.11:1234$/.test(url) || /^\/stream\?id=7(&|$)/.test(url)) {
      response.writeHead(200, { 'Content-Type': 'application/octet-stream', Connection: 'close' });
      clients.add(response);
      request.on('close', () => clients.delete(response));
    } else if (url === '/live/channel.flv') {
      const own = encoder('flv');
      encoders.add(own);
      response.writeHead(200, { 'Content-Type': 'video/x-flv', Connection: 'close' });
      own.stdout.pipe(response);
      request.on('close', () => { own.kill('SIGKILL'); encoders.delete(own); });
    } else if (url === '/file/clip.mp4') {
      serveFile(request, response, clip);
    } else if (/^\/choices\/[\w.-]+$/.test(url)) {
      response.setHeader('Access-Control-Allow-Origin', '*');
      serveFile(request, response, path.join(folder, url));
    } else if (/^\/dash\/(vod|base|live)\/[\w.-]+$/.test(url)) {
      serveFile(request, response, path.join(folder, url));
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {
    requests,
    // Open upstream connections of the live group (udpxy's clients).
    groupClients: () => clients.size,
    close() {
      group.kill('SIGKILL');
      dashLive.kill('SIGKILL');
      for (const own of encoders) own.kill('SIGKILL');
      for (const client of clients) client.destroy();
      server.close();
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

module.exports = { startFormatServer };
