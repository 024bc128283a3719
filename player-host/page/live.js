  // Live MPEG-TS and FLV byte streams, read through the relay's numbered pieces by the live plug-in.
  function liveKindOfAnswer(xhr) {
    var said = '';
    var type = '';
    try {
      said = xhr.getResponseHeader('X-Velmo-Stream') || '';
      type = xhr.getResponseHeader('Content-Type') || '';
    } catch (e) { return null; }
    if (said === 'ts' || /^video\/(mp2t|mpeg)\b/i.test(type)) return 'mpegts';
    if (said === 'flv' || /^video\/x-flv\b/i.test(type)) return 'flv';
    return said === 'endless' ? 'probe' : null;
  }

  // A relay that cannot tell an endless answer's kind from its headers: the stream's first piece
  // names it (`then` gets 'mpegts' or 'flv'); an answer that is no live stream leaves the page as it is.
  function probeLiveKind(stream, then) {
    request(liveRelayAddress(stream, 'edge'), 'arraybuffer', function (xhr) {
      var said = xhr.status === 200 ? xhr.getResponseHeader('X-Velmo-Stream') : '';
      if (said === 'ts') then('mpegts');
      else if (said === 'flv') then('flv');
    });
  }

  // The relay address of a live byte stream, or of one of its pieces: such a stream is always
  // relayed, since the engine cannot read an answer while it arrives.
  function liveRelayAddress(address, piece) {
    var relayed = throughRelay(address);
    if (relayed === address) relayed = location.protocol + '//' + location.host + RELAY + address.replace(/^([a-z]+):\/\//i, '$1/');
    return piece === null ? relayed : relayed.replace(/^([^?#]*?\/relay\/(opt-[^\/]*\/)?)/, '$1live-' + piece + '/');
  }

  // The live plug-in's loader: asks for the stream's pieces one by one, each request held by the
  // relay until its piece exists; the answer names its piece ("X-Velmo-Piece"), and the next
  // request asks for the one after it, so a viewer who fell behind what the relay keeps skips ahead.
  function pieceLoaderOf(mpegts) {
    var Base = mpegts.BaseLoader;
    var Loader = function () {
      Base.call(this, 'velmo-piece-loader');
      this._needStash = false;
      this._xhr = null;
      this._received = 0;
      this._aborted = false;
    };
    Loader.isSupported = function () { return true; };
    Loader.prototype = Object.create(Base.prototype);
    Loader.prototype.constructor = Loader;
    Loader.prototype.destroy = function () {
      this.abort();
      Base.prototype.destroy.call(this);
    };
    Loader.prototype.open = function (dataSource) {
      this._address = dataSource.url;
      this._status = 1;  // connecting
      this._ask('edge');
    };
    Loader.prototype.abort = function () {
      this._aborted = true;
      if (this._xhr) {
        try { this._xhr.abort(); } catch (e) { /* ended already */ }
        this._xhr = null;
      }
      this._status = 4;  // complete
    };
    Loader.prototype._ask = function (piece) {
      var self = this;
      var xhr = new XMLHttpRequest();
      this._xhr = xhr;
      xhr.open('GET', this._address.replace(/\/live-edge\//, '/live-' + piece + '/'), true);
      xhr.responseType = 'arraybuffer';
      xhr.onreadystatechange = function () {
        if (xhr.readyState !== 4 || self._aborted || xhr !== self._xhr) return;
        var number = parseInt(xhr.getResponseHeader('X-Velmo-Piece'), 10);
        if (xhr.status === 200 && !isNaN(number) && xhr.response) {
          self._status = 2;  // buffering
          var start = self._received;
          self._received += xhr.response.byteLength;
          if (self._onDataArrival) self._onDataArrival(xhr.response, start, self._received);
          if (!self._aborted) self._ask(number + 1);
          return;
        }
        self._status = 3;  // error
        if (self._onError) self._onError('HttpStatusCodeInvalid', { code: xhr.status, msg: xhr.getResponseHeader('X-Velmo-Relay') || '' });
      };
      xhr.send();
    };
    return Loader;
  }

  function stopLive() {
    clearInterval(liveWatchdog);
    liveWatchdog = null;
    if (!livePlayer) return;
    var player = livePlayer;
    livePlayer = null;
    try { player.pause(); } catch (e) { /* not started */ }
    try { player.unload(); player.detachMediaElement(); } catch (e) { /* not loaded */ }
    player.destroy();
  }

  // Plays a live MPEG-TS or FLV byte stream (`type`) with the live plug-in, through the relay's
  // pieces; an answer with a length is a file, played with ranges (`asFile`).
  function startLive(stream, type, autoplay, asFile) {
    var restart = function () { startLive(stream, type, autoplay, asFile); };
    loadPluginOnce(LIVE_PLUGIN, 'mpegts', restart, function (ok) {
      var mpegts = window.mpegts;
      var features = ok && mpegts && mpegts.getFeatureList ? mpegts.getFeatureList() : null;
      // Its own test of live playing asks for a streaming loader, which this engine has none of:
      // the page's piece loader stands in for it, so Media Source Extensions with H.264 suffice.
      if (!features || !features.msePlayback) {
        show(window.MediaSource ? 'noLive' : 'needsWindows81');
        return;
      }
      stopLive();
      liveIsFile = !!asFile;
      var player = livePlayer = mpegts.createPlayer(
        { type: type, isLive: !asFile, url: liveRelayAddress(stream, asFile ? null : 'edge') },
        // Near the live edge, with a minute kept behind the position, on the page's thread (a worker
        // would load the plug-in again first).
        { enableWorker: false, enableStashBuffer: !!asFile, lazyLoad: false, customLoader: asFile ? undefined : pieceLoaderOf(mpegts),
          liveBufferLatencyChasing: false,
          autoCleanupSourceBuffer: true, autoCleanupMaxBackwardDuration: BACK_BUFFER_SECONDS,
          autoCleanupMinBackwardDuration: BACK_BUFFER_SECONDS / 2 });
      player.on(mpegts.Events.ERROR, function (kind, detail, info) {
        if (player !== livePlayer) return;
        var verdict = info && typeof info.msg === 'string' ? info.msg : '';
        stopLive();
        if (info && info.code === 409 && verdict === 'not-live' && !asFile) {
          startLive(stream, type, autoplay, true);
        } else if (RELAY_VERDICTS.hasOwnProperty(verdict)) {
          reconnectLater(restart, 'notShared', RELAY_VERDICTS[verdict]);
        } else if (PROXY_VERDICTS.hasOwnProperty(verdict)) {
          reconnectLater(restart, PROXY_VERDICTS[verdict]);
        } else {
          reconnectLater(restart, verdict === 'unreachable' && !RELAY_FIRST ? 'relayFailed' : 'offline');
        }
      });
      player.attachMediaElement(video);
      player.load();
      if (autoplay) play();
      if (!asFile) watchLive(player, restart);
    });
  }

  // A live byte stream has no playlist to tell of an encoder that started anew: its time stamps
  // jump back, and the video waits for ever past the old ones. A picture that has not moved for
  // LIVE_STUCK_MS while playing starts the stream again, at its newest key frame. A picture that
  // fell more than LIVE_MOST_BEHIND_SECONDS behind what has arrived jumps to a second behind it,
  // unless the user paused or went back (the plug-in's own chasing cannot be told so).
  function watchLive(player, restart) {
    var lastTime = -1;
    var movedAt = now();
    clearInterval(liveWatchdog);
    liveWatchdog = setInterval(function () {
      if (player !== livePlayer) return;
      if (video.paused || video.currentTime !== lastTime) {
        lastTime = video.currentTime;
        movedAt = now();
      } else if (now() - movedAt > LIVE_STUCK_MS) {
        stopLive();
        restart();
        return;
      }
      var arrived = video.buffered.length ? video.buffered.end(video.buffered.length - 1) : 0;
      if (!userBehind && !video.paused && arrived - video.currentTime > LIVE_MOST_BEHIND_SECONDS) video.currentTime = arrived - 1;
    }, 1000);
  }
