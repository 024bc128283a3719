  // The page's settings, its messages in Chinese and English, and what it holds while it plays.

  var KNOWN_KEYS = { c: 1, p: 1, f: 1, a: 1, s: 1, b: 1, wh: 1, lv: 1, velmo_h: 1 };
  // A channel's request options (the Referer, User-Agent and Origin its list names), as the
  // program writes them ("Referer=…&User-Agent=…", values percent-encoded): a page cannot send
  // these headers itself, so such a channel plays through the relay, whose addresses carry them.
  var OPTIONS_FORM = /^(Referer|User-Agent|Origin)=[A-Za-z0-9\-._~!'()*%]+(&(Referer|User-Agent|Origin)=[A-Za-z0-9\-._~!'()*%]+)*$/;
  var relayOptions = '';
  var OWN_PLUGIN = '/ckplayer/jym3u8.swf';
  // The plug-in for live MPEG-TS and FLV byte streams, loaded only for such channels.
  var LIVE_PLUGIN = '/ckplayer/live-plugin.js';
  // The plug-in for MPEG-DASH, loaded only for such channels.
  var DASH_PLUGIN = '/ckplayer/dash-plugin.js';
  var DASH_TIME_SYNC_FAILED = 16;
  var RELAY = '/relay/';
  // A channel left on tries again for as long as the page is open, never more than 10 s apart.
  var MAX_RECONNECT_DELAY_MS = 10000;
  var STALL_MS = 5000;
  var BACK_BUFFER_SECONDS = 60;
  // Where a live picture plays, in target durations behind the live edge, and how far behind it may
  // fall before it jumps back.
  var LIVE_SYNC_SEGMENTS = 3;
  var LIVE_MOST_BEHIND_SEGMENTS = 10;
  var MESSAGES = {
    noStream: ['地址里没有直播流（缺少参数 a）', 'No stream address given (parameter "a" is missing)'],
    noHls: ['此浏览器无法播放 HLS 直播流', 'This browser cannot play HLS streams'],
    noLive: ['此浏览器无法播放 MPEG-TS 或 FLV 直播流', 'This browser cannot play MPEG-TS or FLV streams'],
    noDash: ['此浏览器无法播放 MPEG-DASH 直播流', 'This browser cannot play MPEG-DASH streams'],
    encrypted: ['此频道经过加密（数字版权管理），本播放器无法播放', 'This channel is encrypted (DRM); this player cannot play it'],
    needsUdpxy: ['组播频道需要 udpxy：请在程序旁 Velmo.ini 的 [network] 节写上 udpxy=http://路由器地址:端口',
                 'A multicast channel needs udpxy: write udpxy=http://router:port in the [network] section of Velmo.ini beside the program'],
    cannotPlay: ['本播放器无法播放这类频道', 'This player cannot play channels of this kind'],
    needsWindows81: ['播放需要 Windows 8.1 或更高版本（此系统的浏览器引擎不支持媒体源扩展）',
                     'Playing needs Windows 8.1 or later (this system\'s browser engine has no Media Source Extensions)'],
    loading: ['正在连接直播流…', 'Connecting to the stream…'],
    offline: ['直播流无法访问或已停播', 'The stream is unreachable or offline'],
    notShared: ['直播流的服务器不允许其他网站读取（也可能无法访问）', 'The stream\'s server does not let other sites read it (or cannot be reached)'],
    relayFailed: ['播放服务器的中转无法访问直播流', 'The player host\'s relay could not reach the stream'],
    proxyRefused: ['代理服务器拒绝了请求（可能需要登录）', 'The proxy refused the request (it may ask for a sign-in)'],
    proxyUnreachable: ['无法连接代理服务器', 'The proxy cannot be reached'],
    stalled: ['播放卡住了，正在等待数据…', 'Playback stalled, waiting for data…'],
    muted: ['已静音自动播放，点击视频取消静音', 'Autoplay started muted; click the video to unmute'],
    rejoined: ['流地址中含有“&”，已把被拆开的部分拼回', 'The stream address contained "&"; its split parts were joined again']
  };

  var video = document.getElementById('video');
  // Over the picture: the channel's name, the live mark and the way back to the live edge, the
  // line of stream information, the bar of the stream's choices.
  var nameLine = document.getElementById('name');
  var liveMark = document.getElementById('live');
  var liveButton = document.getElementById('to-live');
  var informationLine = document.getElementById('information');
  var choicesBar = document.getElementById('choices');
  var qualityMenu = document.getElementById('quality');
  var audioMenu = document.getElementById('audio');
  var subtitlesMenu = document.getElementById('subtitles');
  var NAME_SHOWN_MS = 3000;
  var VOLUME_STEP = 0.05;
  // A live byte stream has no target duration: its pieces are taken as this long.
  var BYTE_STREAM_SEGMENT_SECONDS = 2;
  var nameTimer = null;
  var choicesTimer = null;
  var channelTitleText = '';
  var isLiveChannel = false;
  var informationShown = false;
  // Bits per second of the last segment of the main stream loaded (HLS).
  var segmentBitrate = 0;
  // Whether the user paused a live channel or went back in it: nothing takes it to the edge then
  // but the user ("back to live", or playing on up to it).
  var userBehind = false;
  var frame = document.getElementById('frame');
  var statusLine = document.getElementById('status');
  var noticeLine = document.getElementById('notice');
  var hls = null;
  // The live plug-in's player, while a live byte stream plays; and whether the stream turned out
  // to be one after the HLS plug-in had been chosen for it.
  var livePlayer = null;
  // The timer that restarts a live byte stream whose picture stopped (see watchLive).
  var liveWatchdog = null;
  // Whether the live plug-in plays a file (with a length) rather than a live byte stream.
  var liveIsFile = false;
  var LIVE_STUCK_MS = 6000;
  var LIVE_MOST_BEHIND_SECONDS = 4;
  // The DASH plug-in's player, while an MPEG-DASH stream plays.
  var dashPlayer = null;
  var switchedToLive = false;
  // What the page does when a stream's first answer turns out to be a live byte stream (set by
  // start), and the latest early request of a playlist.
  var onLiveAnswer = null;
  var currentPrefetch = null;
  var attempts = 0;
  var reconnectTimer = null;
  var stallTimer = null;
  var mutedNotice = null;
  // Whether the video is muted by the engine's rule for autoplay rather than by the user.
  var forcedMute = false;
  // Where streams on other servers are read: "first" when the program answers this page itself and
  // relays every stream (a direct read would fail there, or come from the engine's cache);
  // otherwise directly, and through the player host's relay once a server's answer is unreadable.
  var RELAY_FIRST = (function () {
    var metas = document.getElementsByTagName('meta');
    for (var i = 0; i < metas.length; i++) {
      if (metas[i].getAttribute('name') === 'velmo-relay') return metas[i].getAttribute('content') === 'first';
    }
    return false;
  }());
  // Why the relay did not fetch a stream, by the relay's own verdict.
  var RELAY_VERDICTS = {
    off: ['，播放服务器的中转已关闭', '; the player host\'s relay is off'],
    refused: ['，播放服务器的中转不连接此地址', '; the player host\'s relay does not connect to its address']
  };

  // The user's proxy stood in the way of the program's relay (407, or it could not be reached).
  var PROXY_VERDICTS = { 'proxy-refused': 'proxyRefused', 'proxy-unreachable': 'proxyUnreachable' };
