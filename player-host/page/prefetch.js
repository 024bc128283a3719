  // The page's own early requests: the playlist and its first segment, taken over by the HLS plug-in.
  function now() {
    return window.performance && performance.now ? performance.now() : new Date().getTime();
  }

  // A GET the page starts itself; `done` runs once it has ended, then whoever took it over.
  function request(address, type, done, headers) {
    var entry = { xhr: new XMLHttpRequest(), started: now(), taker: null };
    var xhr = entry.xhr;
    try {
      xhr.open('GET', address, true);
      if (type) xhr.responseType = type;
      xhr.onreadystatechange = function () {
        if (xhr.readyState === 2 && headers && headers(xhr)) return;
        if (xhr.readyState === 4 && done) {
          var ended = done;
          done = null;
          ended(xhr);
        }
        if (entry.taker) entry.taker();
      };
      xhr.send();
    } catch (e) {
      return null;
    }
    return entry;
  }

  // An address in a playlist made absolute against the playlist's; null for forms the page leaves
  // to the plug-in (dot segments).
  function resolveAddress(base, address) {
    if (/^[a-z][a-z0-9+.\-]*:/i.test(address)) return address;
    var origin = /^([a-z][a-z0-9+.\-]*:)(\/\/[^\/?#]*)/i.exec(base);
    if (!origin || /(^|\/)\.\.?(\/|$)/.test(address.replace(/[?#].*$/, ''))) return null;
    if (address.substring(0, 2) === '//') return origin[1] + address;
    if (address.charAt(0) === '/') return origin[1] + origin[2] + address;
    var path = base.substring(origin[0].length).replace(/[?#].*$/, '');
    return origin[0] + path.substring(0, path.lastIndexOf('/') + 1) + address;
  }

  // The segment the plug-in starts a media playlist on: an ended one at its first, a live one at
  // the segment that holds the time three target durations before its end (the plug-in's default
  // distance from the live edge). Null where the playlist itself has a say (master playlists,
  // start offsets, low-latency parts, hold-back, byte ranges).
  function firstSegmentOf(text) {
    if (!/^\s*#EXTM3U/.test(text) || /#EXT-X-(STREAM-INF|START|PART|PRELOAD-HINT|SERVER-CONTROL|BYTERANGE)/.test(text)) return null;
    var target = /#EXT-X-TARGETDURATION:\s*(\d+(\.\d+)?)/.exec(text);
    var lines = text.split(/\r?\n/);
    var segments = [];
    var duration = null;
    var total = 0;
    for (var i = 0; i < lines.length; i++) {
      var line = lines[i].replace(/^\s+|\s+$/g, '');
      var length = /^#EXTINF:\s*(\d+(\.\d+)?)/.exec(line);
      if (length) duration = parseFloat(length[1]);
      else if (line && line.charAt(0) !== '#' && duration !== null) {
        segments.push({ end: total + duration, address: line });
        total += duration;
        duration = null;
      }
    }
    if (!target || !segments.length) return null;
    if (/#EXT-X-ENDLIST/.test(text)) return segments[0].address;
    var targetDuration = parseFloat(target[1]);
    var position = Math.max(0, Math.min(total - 3 * targetDuration, total - targetDuration));
    // The plug-in's look-up tolerance: a segment ending within a quarter second counts as passed.
    for (var j = 0; j < segments.length; j++) {
      if (segments[j].end - 0.25 > position) return segments[j].address;
    }
    return segments[segments.length - 1].address;
  }

  // The stream's playlist, requested while the plug-in loads, and as soon as it is in, the segment
  // the plug-in will start on: the plug-in's loaders take both requests over.
  function startPrefetch(address, onLiveStream) {
    var prefetch = currentPrefetch = { playlist: null, segment: null };
    prefetch.playlist = request(address, '', function (xhr) {
      var name = xhr.status >= 200 && xhr.status < 300 ? firstSegmentOf(xhr.responseText || '') : null;
      var segment = name && resolveAddress(xhr.responseURL || address, name);
      prefetch.segment = segment ? request(segment, 'arraybuffer') : null;
      if (prefetch.segment) prefetch.segment.address = segment;
    }, function (xhr) {
      // An address that names no format may be a live byte stream: the relay says so by its first
      // bytes, a server read directly by its type. Such an answer never ends.
      var kind = liveKindOfAnswer(xhr);
      if (!kind) return false;
      onLiveStream(kind);
      return kind !== 'probe';
    });
    return prefetch;
  }

  // A loader of the plug-in that hands a request the page already made (`take` finds it) to the
  // plug-in's own handling of the answer (status, retries, time-out); others it makes itself.
  function prefetchingLoader(Base, take) {
    var proto = Base && Base.prototype;
    if (!proto || typeof proto.readystatechange !== 'function' || typeof proto.loadtimeout !== 'function') return Base;
    var Loader = function (config) { Base.call(this, config); };
    Loader.prototype = Object.create(proto);
    Loader.prototype.constructor = Loader;
    Loader.prototype.load = function (context, config, callbacks) {
      var entry = take(context);
      if (!entry) {
        proto.load.call(this, context, config, callbacks);
        return;
      }
      var self = this;
      this.stats.loading.start = entry.started;
      this.context = context;
      this.config = config;
      this.callbacks = callbacks;
      this.retryDelay = config.retryDelay;
      this.loader = entry.xhr;
      entry.taker = function () { self.readystatechange(); };
      // An answer already in is handed on after this call returns, as a request's would be: the
      // plug-in sets its state after it starts a load.
      if (entry.xhr.readyState === 4) this.requestTimeout = setTimeout(entry.taker, 0);
      else this.requestTimeout = setTimeout(function () { self.loadtimeout(); }, config.timeout);
    };
    return Loader;
  }

  // The plug-in's loaders for a start with the page's prefetched requests: the first playlist
  // request takes the playlist; the first segment request takes the segment if it is the same
  // one, and otherwise the page's request is dropped.
  function prefetchedLoaders(Hls, prefetch) {
    if (!prefetch) return {};
    return {
      pLoader: prefetchingLoader(Hls.DefaultConfig.loader, function (context) {
        var entry = context.type === 'manifest' && !context.rangeEnd ? prefetch.playlist : null;
        if (entry) prefetch.playlist = null;
        return entry;
      }),
      fLoader: prefetchingLoader(Hls.DefaultConfig.loader, function (context) {
        var entry = prefetch.segment;
        if (!entry || (context.frag && context.frag.sn === 'initSegment')) return null;
        prefetch.segment = null;
        if (context.url === entry.address && !context.rangeEnd && context.responseType === 'arraybuffer') return entry;
        try { entry.xhr.abort(); } catch (e) { /* already ended */ }
        return null;
      })
    };
  }
