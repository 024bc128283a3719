  // Which engine plays the stream, and the start of it all.
  // Which engine plays an address: by its scheme, then by its path. What names no format is taken
  // as HLS, and the first bytes of its answer may still tell otherwise.
  function streamKind(address) {
    var scheme = /^([a-z][a-z0-9+.\-]*):\/\//i.exec(address);
    var name = scheme ? scheme[1].toLowerCase() : 'http';
    if (name === 'rtp' || name === 'udp') return { engine: 'multicast' };
    if (name !== 'http' && name !== 'https') return { engine: 'none', name: name.toUpperCase() };
    var path = address.replace(/^[a-z]+:\/\/[^\/?#]*/i, '').replace(/[?#].*$/, '').toLowerCase();
    // udpxy turns a multicast group into an endless MPEG-TS answer at /udp/G:P or /rtp/G:P.
    if (/\/(udp|rtp)\/[^\/]+$/.test(path) || /\.(ts|mts|m2ts|trp)$/.test(path)) return { engine: 'live', type: 'mpegts' };
    if (/\.flv$/.test(path)) return { engine: 'live', type: 'flv' };
    if (/\.mpd$/.test(path)) return { engine: 'dash' };
    if (/\.(mp4|m4v|mov|webm)$/.test(path)) return { engine: 'file' };
    return { engine: 'hls' };
  }

  function start() {
    var query = parseQuery(location.search);
    var params = query.params;
    var autoplay = params.p === '1';
    var live = params.lv === '1';
    var kind = streamKind(params.a || '');
    var native = kind.engine === 'hls' && !!(params.a && video.canPlayType && video.canPlayType('application/vnd.apple.mpegurl'));
    if (params.velmo_h && OPTIONS_FORM.test(params.velmo_h)) relayOptions = params.velmo_h;
    // The network first: the playlist and the plug-in are on their way while the page lays itself
    // out. The plug-in named in the query is used only from this page's own player path: anything
    // else on this host (the relay, say) may hold anyone's script.
    if (params.a && kind.engine === 'live') startLive(params.a, kind.type, autoplay);
    if (params.a && kind.engine === 'dash') startDash(params.a, autoplay, RELAY_FIRST || !!relayOptions || relayRemembered(params.a));
    if (params.a && !native && kind.engine === 'hls') {
      var plugin = params.f && isOwnPlayerFile(params.f) ? params.f : OWN_PLUGIN;
      var viaRelay = RELAY_FIRST || !!relayOptions || relayRemembered(params.a);
      onLiveAnswer = function (type) {
        if (type === 'probe') {
          probeLiveKind(params.a, onLiveAnswer);
          return;
        }
        // Not HLS after all: the HLS plug-in gives way before the request it may have taken ends.
        if (switchedToLive) return;
        switchedToLive = true;
        if (hls) {
          hls.destroy();
          hls = null;
        }
        try { currentPrefetch.playlist.xhr.abort(); } catch (e) { /* ended already */ }
        startLive(params.a, type, autoplay);
      };
      var prefetch = startPrefetch(viaRelay ? throughRelay(params.a) : params.a, onLiveAnswer);
      var begin = function (ok) {
        if (switchedToLive) return;
        if (ok && window.Hls && window.Hls.isSupported()) startPlugin(params.a, autoplay, live, { relay: viaRelay }, prefetch);
        // Internet Explorer 11 has Media Source Extensions from Windows 8.1 on, not on 7 or 8.
        else show(window.MediaSource ? 'noHls' : 'needsWindows81');
      };
      loadPlugin(plugin, 'Hls', function (ok) {
        if (!ok && plugin !== OWN_PLUGIN) loadPlugin(OWN_PLUGIN, 'Hls', begin);
        else begin(ok);
      });
    }
    // The video's controls come once the picture moves, or after 3 s: laying them out takes the
    // engine tens of milliseconds, which would hold back the stream's first requests.
    var addControls = function () { video.controls = true; };
    on(video, 'timeupdate', function () { if (video.currentTime > 0) addControls(); });
    setTimeout(addControls, 3000);
    var ratio = aspectOf(params.wh);
    // Sized in the next task: measuring the window now would lay the page out (the video's
    // controls take tens of milliseconds) before the plug-in may run.
    setTimeout(function () { fitFrame(ratio); }, 0);
    on(window, 'resize', function () { fitFrame(ratio); });
    keepVolume();
    watchPicture(params);
    watchChoices();
    watchKeys();
    watchFullScreen();
    if (!params.a) {
      show('noStream');
      return;
    }
    if (kind.engine === 'multicast') {
      show('needsUdpxy');
      return;
    }
    if (kind.engine === 'none') {
      show('cannotPlay', ['（' + kind.name + '）', ' (' + kind.name + ')']);
      return;
    }
    if (query.rejoined) addNotice('rejoined');
    watchStalls();
    show('loading');
    // A file (MP4) plays in the video element itself, which reads it with ranges.
    if (native || kind.engine === 'file') startNative(RELAY_FIRST || relayOptions ? throughRelay(params.a) : params.a, autoplay);
  }
