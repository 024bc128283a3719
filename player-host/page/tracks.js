  // The stream's choices: its variants ("auto" first, the default), its audio renditions and its
  // subtitle tracks and captions (off first, the default), for the engines that expose them. A
  // chosen language is kept and preferred on later channels.

  // A language or rendition name as the settings keep it.
  function trackKey(track) {
    return String((track && (track.lang || track.name)) || '').replace(/[^A-Za-z0-9_\-]/g, '').substring(0, 35);
  }

  function trackLabel(track, index) {
    var name = track.name || track.label || '';
    var language = track.lang || track.language || '';
    if (name && language && name !== language) return name + ' (' + language + ')';
    return name || language || ('#' + (index + 1));
  }

  function variantLabel(width, height, bitrate) {
    var size = height ? height + 'p' : (width ? width + 'w' : '');
    var rate = bitrate ? (bitrate / 1e6).toFixed(bitrate < 1e6 ? 2 : 1) + ' Mbit/s' : '';
    return size && rate ? size + ' · ' + rate : size || rate;
  }

  // The captions the engine shows itself (in-band CEA-608, a file's text tracks): kind captions or
  // subtitles, other than those the HLS plug-in made for its own subtitle tracks.
  function nativeCaptions() {
    var list = [];
    var tracks = video.textTracks || [];
    for (var i = 0; i < tracks.length; i++) {
      var kind = tracks[i].kind;
      if ((kind === 'captions' || kind === 'subtitles') && !(hls && hls.subtitleTracks.length && kind === 'subtitles'))
        list.push({ track: tracks[i], index: i });
    }
    return list;
  }

  // What each menu offers now: [value, label] pairs and the value chosen.
  function streamChoices() {
    var choices = { quality: [], audio: [], subtitles: [], chosen: { quality: '-1', audio: '', subtitles: 'off' } };
    var i;
    if (hls) {
      for (i = 0; i < hls.levels.length; i++) choices.quality.push([String(i), variantLabel(hls.levels[i].width, hls.levels[i].height, hls.levels[i].bitrate)]);
      choices.chosen.quality = String(hls.autoLevelEnabled ? -1 : hls.currentLevel);
      for (i = 0; i < hls.audioTracks.length; i++) choices.audio.push([String(i), trackLabel(hls.audioTracks[i], i)]);
      choices.chosen.audio = String(hls.audioTrack);
      for (i = 0; i < hls.subtitleTracks.length; i++) choices.subtitles.push(['s' + i, trackLabel(hls.subtitleTracks[i], i)]);
      if (hls.subtitleTrack >= 0 && hls.subtitleDisplay) choices.chosen.subtitles = 's' + hls.subtitleTrack;
    } else if (dashPlayer) {
      try {
        var rates = dashPlayer.getBitrateInfoListFor('video') || [];
        for (i = 0; i < rates.length; i++) choices.quality.push([String(i), variantLabel(rates[i].width, rates[i].height, rates[i].bitrate)]);
        var automatic = dashPlayer.getSettings().streaming.abr.autoSwitchBitrate.video;
        choices.chosen.quality = String(automatic ? -1 : dashPlayer.getQualityFor('video'));
        var audio = dashPlayer.getTracksFor('audio') || [];
        var current = dashPlayer.getCurrentTrackFor('audio');
        for (i = 0; i < audio.length; i++) {
          choices.audio.push([String(i), trackLabel({ lang: audio[i].lang, name: audio[i].labels && audio[i].labels[0] && audio[i].labels[0].text }, i)]);
          if (audio[i] === current) choices.chosen.audio = String(i);
        }
        var text = dashPlayer.getTracksFor('text') || [];
        for (i = 0; i < text.length; i++) choices.subtitles.push(['s' + i, trackLabel({ lang: text[i].lang, name: text[i].labels && text[i].labels[0] && text[i].labels[0].text }, i)]);
        var shown = dashPlayer.getCurrentTextTrackIndex ? dashPlayer.getCurrentTextTrackIndex() : -1;
        if (shown >= 0) choices.chosen.subtitles = 's' + shown;
      } catch (e) { /* not initialised yet */ }
    }
    var captions = nativeCaptions();
    for (i = 0; i < captions.length; i++) {
      choices.subtitles.push(['c' + captions[i].index, trackLabel(captions[i].track, i)]);
      if (captions[i].track.mode === 'showing') choices.chosen.subtitles = 'c' + captions[i].index;
    }
    return choices;
  }

  function chooseQuality(value) {
    var level = parseInt(value, 10);
    if (hls) {
      hls.currentLevel = level;  // -1: the bandwidth estimate chooses again
    } else if (dashPlayer) {
      dashPlayer.updateSettings({ streaming: { abr: { autoSwitchBitrate: { video: level < 0 } } } });
      if (level >= 0) dashPlayer.setQualityFor('video', level, true);
    }
  }

  function chooseAudio(value, keep) {
    var index = parseInt(value, 10);
    var track = null;
    if (hls && hls.audioTracks[index]) {
      track = hls.audioTracks[index];
      hls.audioTrack = index;
    } else if (dashPlayer) {
      var audio = dashPlayer.getTracksFor('audio') || [];
      if (audio[index]) {
        track = { lang: audio[index].lang, name: audio[index].labels && audio[index].labels[0] && audio[index].labels[0].text };
        dashPlayer.setCurrentTrack(audio[index]);
      }
    }
    if (keep && trackKey(track)) keepSetting('audio', trackKey(track));
  }

  function chooseSubtitles(value, keep) {
    var captions = nativeCaptions();
    for (var i = 0; i < captions.length; i++) captions[i].track.mode = value === 'c' + captions[i].index ? 'showing' : 'disabled';
    var index = value.charAt(0) === 's' ? parseInt(value.substring(1), 10) : -1;
    var track = null;
    if (hls) {
      hls.subtitleTrack = index;
      hls.subtitleDisplay = index >= 0;
      track = hls.subtitleTracks[index];
    } else if (dashPlayer) {
      try {
        dashPlayer.enableText(index >= 0);
        if (index >= 0) dashPlayer.setTextTrack(index);
        track = index >= 0 ? { lang: dashPlayer.getTracksFor('text')[index].lang } : null;
      } catch (e) { /* not initialised yet */ }
    }
    if (value.charAt(0) === 'c' && captions.length) {
      for (i = 0; i < captions.length; i++) if (value === 'c' + captions[i].index) track = { lang: captions[i].track.language, name: captions[i].track.label };
    }
    if (keep) keepSetting('subtitles', value === 'off' ? 'off' : (trackKey(track) || 'off'));
  }

  // On a new channel: the audio and subtitle languages kept from an earlier choice, where the
  // stream has them.
  function applyKeptChoices() {
    var choices = streamChoices();
    var audio = keptSetting('audio');
    var subtitles = keptSetting('subtitles');
    var i;
    if (audio && choices.audio.length > 1) {
      for (i = 0; i < choices.audio.length; i++) {
        var track = hls ? hls.audioTracks[i] : { lang: (dashPlayer.getTracksFor('audio')[i] || {}).lang };
        if (trackKey(track) === audio && choices.chosen.audio !== choices.audio[i][0]) chooseAudio(choices.audio[i][0], false);
      }
    }
    if (subtitles && subtitles !== 'off') {
      for (i = 0; i < choices.subtitles.length; i++) {
        var label = choices.subtitles[i][1];
        var value = choices.subtitles[i][0];
        var subtitle = value.charAt(0) === 's' ? (hls ? hls.subtitleTracks[parseInt(value.substring(1), 10)] : null) : null;
        if ((subtitle && trackKey(subtitle) === subtitles) || label.replace(/[^A-Za-z0-9_\-]/g, '') === subtitles ||
            label.indexOf('(' + subtitles + ')') >= 0) {
          if (choices.chosen.subtitles !== value) chooseSubtitles(value, false);
          break;
        }
      }
    }
    refreshChoices();
  }

  function fillMenu(menu, entries, first, chosen) {
    var wanted = (first ? first[0] + '\n' + first[1] + '\n' : '') + entries.join('\n') + '|' + chosen;
    if (menu.getAttribute('data-shown') === wanted) return;
    menu.setAttribute('data-shown', wanted);
    menu.innerHTML = '';
    var all = first ? [first].concat(entries) : entries;
    for (var i = 0; i < all.length; i++) {
      var option = document.createElement('option');
      option.value = all[i][0];
      option.appendChild(document.createTextNode(all[i][1]));
      if (all[i][0] === chosen) option.selected = true;
      menu.appendChild(option);
    }
  }

  // The menus as the stream's choices are now; a menu with nothing to choose is hidden.
  function refreshChoices() {
    var choices = streamChoices();
    fillMenu(qualityMenu, choices.quality, ['-1', '自动 / Auto'], choices.chosen.quality);
    fillMenu(audioMenu, choices.audio, null, choices.chosen.audio);
    fillMenu(subtitlesMenu, choices.subtitles, ['off', '关 / Off'], choices.chosen.subtitles);
    qualityMenu.parentNode.style.display = choices.quality.length > 1 ? '' : 'none';
    audioMenu.parentNode.style.display = choices.audio.length > 1 ? '' : 'none';
    subtitlesMenu.parentNode.style.display = choices.subtitles.length ? '' : 'none';
    choicesBar.setAttribute('data-any', choices.quality.length > 1 || choices.audio.length > 1 || choices.subtitles.length ? '1' : '0');
  }

  // The bar shows while the pointer moves over the page or a menu has the focus, for 3 s after.
  function revealChoices() {
    if (choicesBar.getAttribute('data-any') !== '1') return;
    choicesBar.className = '';
    clearTimeout(choicesTimer);
    choicesTimer = setTimeout(function () {
      var active = document.activeElement;
      if (active && active.tagName === 'SELECT') revealChoices();
      else choicesBar.className = 'empty';
    }, NAME_SHOWN_MS);
  }

  function watchChoices() {
    on(qualityMenu, 'change', function () { chooseQuality(qualityMenu.value); });
    on(audioMenu, 'change', function () { chooseAudio(audioMenu.value, true); });
    on(subtitlesMenu, 'change', function () { chooseSubtitles(subtitlesMenu.value, true); });
    on(document, 'mousemove', revealChoices);
    on(choicesBar, 'focusin', revealChoices);
    setInterval(refreshChoices, 1000);
  }

  // The HLS plug-in's events that change the choices.
  function watchHlsChoices(Hls, player) {
    var events = [Hls.Events.MANIFEST_PARSED, Hls.Events.LEVEL_SWITCHED, Hls.Events.AUDIO_TRACK_SWITCHED,
      Hls.Events.SUBTITLE_TRACK_SWITCH];
    for (var i = 0; i < events.length; i++) player.on(events[i], function () { if (player === hls) refreshChoices(); });
    player.on(Hls.Events.FRAG_LOADED, function (event, data) {
      var frag = data && data.frag;
      if (player === hls && frag && frag.type === 'main' && frag.duration > 0 && frag.stats) segmentBitrate = frag.stats.loaded * 8 / frag.duration;
    });
    player.on(Hls.Events.AUDIO_TRACKS_UPDATED, function () { if (player === hls) applyKeptChoices(); });
    player.on(Hls.Events.SUBTITLE_TRACKS_UPDATED, function () { if (player === hls) applyKeptChoices(); });
  }

  function watchDashChoices(dashjs, player) {
    var events = dashjs.MediaPlayer.events;
    player.on(events.STREAM_INITIALIZED, function () { if (player === dashPlayer) applyKeptChoices(); });
    player.on(events.QUALITY_CHANGE_RENDERED, function () { if (player === dashPlayer) refreshChoices(); });
  }
