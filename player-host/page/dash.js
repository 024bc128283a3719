  // MPEG-DASH, played by the DASH plug-in.
  function stopDash() {
    if (!dashPlayer) return;
    var player = dashPlayer;
    dashPlayer = null;
    try { player.reset(); } catch (e) { /* not started */ }
  }

  // Whether a DASH manifest (as the plug-in read it) protects any of its content.
  function isEncrypted(manifest) {
    var periods = (manifest && manifest.Period_asArray) || [];
    for (var p = 0; p < periods.length; p++) {
      var sets = periods[p].AdaptationSet_asArray || [];
      for (var a = 0; a < sets.length; a++) {
        if (sets[a].ContentProtection) return true;
        var representations = sets[a].Representation_asArray || [];
        for (var r = 0; r < representations.length; r++) if (representations[r].ContentProtection) return true;
      }
    }
    return false;
  }

  // Plays an MPEG-DASH stream with the DASH plug-in. Every address it asks for (manifest, segments,
  // ranges of a file) is mapped by the page: through the relay when the stream's server lets no
  // other site read it (found on the first failure, then remembered), as the HLS plug-in's are.
  function startDash(stream, autoplay, viaRelay) {
    var restart = function () { startDash(stream, autoplay, viaRelay); };
    loadPluginOnce(DASH_PLUGIN, 'dashjs', restart, function (ok) {
      var dashjs = window.dashjs;
      if (!ok || !dashjs || !window.MediaSource) {
        show(window.MediaSource ? 'noDash' : 'needsWindows81');
        return;
      }
      stopDash();
      var player = dashPlayer = dashjs.MediaPlayer().create();
      player.extend('RequestModifier', function () {
        return {
          modifyRequestURL: function (address) { return viaRelay ? throughRelay(address) : address; },
          modifyRequestHeader: function (xhr) { return xhr; }
        };
      }, true);
      var manifest = viaRelay ? throughRelay(stream) : stream;
      // A minute kept behind the position, as for HLS; three segments behind a live edge. A live
      // manifest that names no clock is timed by its own server's (the Date of a HEAD request),
      // never by the plug-in's default: a time server on the internet, asked from every viewer.
      player.updateSettings({
        debug: { logLevel: 0 },
        streaming: {
          buffer: { bufferToKeep: BACK_BUFFER_SECONDS },
          delay: { liveDelayFragmentCount: LIVE_SYNC_SEGMENTS },
          // A direct read that fails is most likely a server that lets no other site read it: the
          // relay is tried at once instead of after the plug-in's own retries.
          retryAttempts: { MPD: viaRelay ? 3 : 0 },
          utcSynchronization: { defaultTimingSource: { scheme: 'urn:mpeg:dash:utc:http-head:2014', value: manifest } }
        }
      });
      watchDashChoices(dashjs, player);
      var events = dashjs.MediaPlayer.events;
      player.on(events.MANIFEST_LOADED, function (event) {
        if (player !== dashPlayer || !isEncrypted(event.data)) return;
        stopDash();
        show('encrypted');
      });
      player.on(events.ERROR, function (event) {
        // A clock that could not be read is no failure: the plug-in goes on with the viewer's own.
        if (player !== dashPlayer || (event.error && event.error.code === DASH_TIME_SYNC_FAILED)) return;
        stopDash();
        if (!viaRelay && !sameOrigin(stream)) {
          // Perhaps a server that lets no other site read it: the relay from now on.
          rememberRelay(stream, true);
          startDash(stream, autoplay, true);
          return;
        }
        reconnectLater(restart, viaRelay && !RELAY_FIRST ? 'relayFailed' : 'offline');
      });
      // Played once the plug-in has given the video its source: a play() asked before is undone
      // when the source is set (the media element's load algorithm pauses it again), which left
      // a short file fully loaded and paused at its start now and then.
      var started = false;
      player.on(events.STREAM_INITIALIZED, function () {
        if (player !== dashPlayer || started || !autoplay) return;
        started = true;
        play();
      });
      player.initialize(video, manifest, false);
    });
  }
