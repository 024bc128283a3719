  // HLS, played by the HLS plug-in.
  // Plays with the plug-in. A stream on another origin whose requests get no readable answer
  // (its server sends no CORS headers) goes through the relay from then on.
  // Settings for a fast start: a master playlist starts on its lowest variant (the bandwidth
  // estimate then picks the next; the plug-in's own early fetch of the first segment is left off:
  // after a restart on the same video element it can leave the video waiting at its start),
  // and segments are unpacked on the page's own thread: a worker would first have to load the
  // whole plug-in again, which costs more than the page's thread spends on a segment.
  // `firstSegments`: how many segments a live playlist must hold before playing starts (after an
  // encoder restart, whose new playlist begins with one: starting on it would play at the very edge,
  // starving); 1 otherwise.
  function startPlugin(stream, autoplay, live, route, prefetch, firstSegments) {
    var Hls = window.Hls;
    var restart = function () { startPlugin(stream, autoplay, live, route); };
    if (hls) hls.destroy();
    var loaders = prefetchedLoaders(Hls, prefetch);
    // A live channel left on for an evening: at most a minute of video is kept behind the position
    // (the plug-in keeps all it played unless told), and a picture that fell more than ten target
    // durations behind the live edge (after a stall, a frozen playlist) jumps back to three.
    hls = new Hls({
      liveDurationInfinity: live, manifestLoadingMaxRetry: 1, levelLoadingMaxRetry: 2,
      startLevel: 0, enableWorker: false, autoStartLoad: false, pLoader: loaders.pLoader, fLoader: loaders.fLoader,
      backBufferLength: live ? BACK_BUFFER_SECONDS : Infinity, liveSyncDurationCount: LIVE_SYNC_SEGMENTS,
      liveMaxLatencyDurationCount: LIVE_MOST_BEHIND_SEGMENTS, initialLiveManifestSize: firstSegments || 1,
      xhrSetup: function (xhr, address) { if (route.relay) xhr.open('GET', throughRelay(address), true); }
    });
    watchHlsChoices(Hls, hls);
    // Loading starts the moment both the playlist and the video element are ready (again after a
    // media error re-attaches the element), instead of at the plug-in's next check, up to 100 ms
    // later.
    var parsed = false;
    var attached = false;
    hls.on(Hls.Events.MEDIA_ATTACHED, function () {
      attached = true;
      if (parsed) hls.startLoad(-1);
    });
    hls.on(Hls.Events.MEDIA_DETACHED, function () { attached = false; });
    // An encoder that started again numbers its segments from 0: the plug-in cannot join the new
    // playlist to the old one, so the player starts again on the new one, at the live edge.
    var firstSegment = null;
    var previousLength = 1;
    hls.on(Hls.Events.LEVEL_LOADED, function (event, data) {
      var start = data.details && data.details.live ? data.details.startSN : null;
      // The plug-in trims what lies behind once a segment, down to a segment's boundary: it keeps
      // up to two target durations more than it is told, so it is told that much less.
      if (start !== null) hls.config.backBufferLength = Math.max(0, BACK_BUFFER_SECONDS - 2 * data.details.targetduration);
      if (start !== null && firstSegment !== null && start + 3 < firstSegment) {
        firstSegment = null;
        // Once the new playlist holds room for the usual distance behind its edge (and no more
        // than the old one held: some channels list three segments only).
        var firstSegments = Math.min(LIVE_SYNC_SEGMENTS + 1, previousLength);
        setTimeout(function () { startPlugin(stream, autoplay, live, route, null, firstSegments); }, 0);  // not from inside the plug-in's own event
        return;
      }
      if (start === null) return;
      firstSegment = start;
      previousLength = data.details.fragments.length;
    });
    // The plug-in's own jump back does not always come (seen after a playlist frozen for 30 s: the
    // picture went on 33 s behind the edge): the page makes it, by the range the video shows.
    var jumpedAt = 0;
    hls.on(Hls.Events.LEVEL_UPDATED, function (event, data) {
      var details = data.details;
      if (!details || !details.live || !video.seekable.length || !video.readyState || video.seeking || userBehind) return;
      var edge = video.seekable.end(video.seekable.length - 1);
      var now = new Date().getTime();
      if (edge - video.currentTime > LIVE_MOST_BEHIND_SEGMENTS * details.targetduration && now - jumpedAt > 5000) {
        jumpedAt = now;
        video.currentTime = Math.max(video.seekable.start(0), edge - LIVE_SYNC_SEGMENTS * details.targetduration);
      }
    });
    hls.on(Hls.Events.MANIFEST_PARSED, function () {
      parsed = true;
      if (attached) hls.startLoad(-1);
      if (autoplay) play();
    });
    hls.on(Hls.Events.ERROR, function (event, data) {
      var request = data.type === Hls.ErrorTypes.NETWORK_ERROR ? failedRequest(data) : null;
      var address = (data.context && data.context.url) || (data.frag && data.frag.url) || stream;
      if (request && request.status === 0 && !route.relay && (!sameOrigin(address) || !sameOrigin(stream))) {
        route.relay = true;
        rememberRelay(stream, true);
        // Its first answer through the relay may still turn out to be a live byte stream.
        if (onLiveAnswer) startPlugin(stream, autoplay, live, route, startPrefetch(throughRelay(stream), onLiveAnswer));
        else restart();
        return;
      }
      if (!data.fatal) return;
      if (data.type === Hls.ErrorTypes.MEDIA_ERROR) {
        hls.recoverMediaError();
        return;
      }
      hls.destroy();
      hls = null;
      var verdict = request && RELAY_VERDICTS.hasOwnProperty(request.verdict) ? request.verdict : null;
      if (route.relay && verdict) {
        // The relay will not fetch it: the next attempt goes direct again, the server may come back
        // (a channel with request options has no other road).
        route.relay = !!relayOptions;
        rememberRelay(stream, false);
        reconnectLater(restart, 'notShared', RELAY_VERDICTS[verdict]);
      } else {
        var relayAnswered = route.relay && request && request.verdict === 'unreachable';
        var proxyVerdict = route.relay && request && PROXY_VERDICTS.hasOwnProperty(request.verdict) ?
          PROXY_VERDICTS[request.verdict] : null;
        // No relay answered (the host has none): the next attempt goes direct again, where the
        // stream's server may be back. The program's own relay is the only road it has.
        if (route.relay && !relayAnswered && !proxyVerdict && !RELAY_FIRST && !relayOptions) {
          route.relay = false;
          rememberRelay(stream, false);
        }
        reconnectLater(restart, proxyVerdict || (relayAnswered && !RELAY_FIRST ? 'relayFailed' : 'offline'));
      }
    });
    // Through the relay the plug-in asks for the relay's address itself: whatever the playlist
    // names is then resolved inside the relay, in engines that cannot tell where an answer came from.
    hls.loadSource(route.relay ? throughRelay(stream) : stream);
    hls.attachMedia(video);
  }
