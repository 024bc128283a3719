  // Playing, trying again after a failure, watching for stalls; plug-ins loaded on demand.
  // Starts playing; an engine that allows autoplay only without sound gets it muted.
  function play() {
    var started;
    try { started = video.play(); } catch (e) { return; }
    if (started && typeof started.then === 'function') {
      started.then(null, function (error) {
        if (error && error.name === 'NotAllowedError' && !video.muted) {
          forcedMute = true;
          video.muted = true;
          mutedNotice = addNotice('muted');
          play();
        }
      });
    }
  }

  // Says why the stream failed (message name and an optional reason) and tries again later.
  function reconnectLater(restart, name, reason) {
    attempts += 1;
    var delay = Math.min(1000 * Math.pow(2, attempts - 1), MAX_RECONNECT_DELAY_MS);
    reason = reason || ['', ''];
    show(name || 'offline', [reason[0] + '，' + Math.round(delay / 1000) + ' 秒后第 ' + attempts + ' 次重新连接',
                             reason[1] + '; reconnecting in ' + Math.round(delay / 1000) + ' s (attempt ' + attempts + ')']);
    clearTimeout(reconnectTimer);
    reconnectTimer = setTimeout(restart, delay);
  }

  function watchStalls() {
    on(video, 'waiting', function () {
      clearTimeout(stallTimer);
      stallTimer = setTimeout(function () { if (!video.paused) show('stalled'); }, STALL_MS);
    });
    on(video, 'playing', function () {
      clearTimeout(stallTimer);
      attempts = 0;
      clearStatus('playing');
    });
    on(video, 'timeupdate', function () {
      if (document.body.getAttribute('data-state') === 'stalled') clearStatus('playing');
    });
    on(video, 'click', function () {
      if (video.muted && mutedNotice) {
        video.muted = false;
        noticeLine.removeChild(mutedNotice);
        mutedNotice = null;
        if (!noticeLine.firstChild) noticeLine.className = 'empty';
      }
    });
  }

  function startNative(stream, autoplay) {
    on(video, 'error', function () {
      reconnectLater(function () { video.src = stream; video.load(); if (autoplay) play(); });
    });
    video.src = stream;
    if (autoplay) play();
  }

  // Loads a plug-in the first time a stream needs it; a restart reuses it. One that could not be
  // loaded (the network gone a moment, say) is tried again as the stream is (`restart`), rather
  // than taken for an engine that cannot play; `done` gets whether it is there.
  function loadPluginOnce(address, global, restart, done) {
    if (window[global]) {
      done(true);
      return;
    }
    loadPlugin(address, global, function (ok) {
      if (!ok && window.MediaSource) reconnectLater(restart, 'offline');
      else done(ok);
    });
  }

  function loadPlugin(address, global, done) {
    var script = document.createElement('script');
    var finished = false;
    var finish = function (ok) { if (!finished) { finished = true; done(ok); } };
    script.onload = function () { finish(true); };
    script.onerror = function () { finish(false); };
    script.onreadystatechange = function () {
      if (script.readyState === 'loaded' || script.readyState === 'complete') finish(!!window[global]);
    };
    script.src = address;
    document.getElementsByTagName('head')[0].appendChild(script);
  }
