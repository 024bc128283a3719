  // What the picture says of itself: the channel's name and row for 3 s on every channel change
  // and on entering full screen; "直播 / LIVE" on a live channel, and a way back to its live edge
  // once the user paused or went back; a line of stream information on request.

  // The row and name of the channel playing, as the program showing this page tells them
  // ("12.CCTV-1" from PlayingChannel()); nothing for a typed address or a page opened without the
  // program.
  function channelTitle() {
    var answer = askProgram('PlayingChannel');
    var named = /^(\d+)\.([\s\S]+)$/.exec(typeof answer === 'string' ? answer : '');
    return named ? named[1] + '  ' + named[2] : '';
  }

  function showChannelName() {
    clearTimeout(nameTimer);
    nameLine.innerHTML = '';
    nameLine.className = 'empty';
    if (!channelTitleText) return;
    nameLine.appendChild(document.createTextNode(channelTitleText));
    nameLine.className = '';
    nameTimer = setTimeout(function () { nameLine.className = 'empty'; }, NAME_SHOWN_MS);
  }

  // The live edge of the stream playing, and how far behind it a picture plays live; null for a
  // stream that is not live (or not known to be yet).
  function liveState() {
    var span = LIVE_SYNC_SEGMENTS * BYTE_STREAM_SEGMENT_SECONDS;
    if (hls) {
      var level = hls.levels && hls.levels[hls.loadLevel];
      var details = level && level.details;
      if (!details || !details.live) return null;
      return { edge: details.edge, span: LIVE_SYNC_SEGMENTS * details.targetduration, target: hls.liveSyncPosition };
    }
    var live = (livePlayer && !liveIsFile) || (dashPlayer && dashPlayer.isDynamic && dashPlayer.isDynamic()) ||
      (!livePlayer && !dashPlayer && video.duration === Infinity);
    if (!live) return null;
    var ranges = video.seekable && video.seekable.length ? video.seekable : video.buffered;
    if (!ranges.length) return null;
    var edge = ranges.end(ranges.length - 1);
    return { edge: edge, span: span, target: edge - 1 };
  }

  function backToLive() {
    var state = liveState();
    userBehind = false;
    if (hls) hls.config.liveMaxLatencyDurationCount = LIVE_MOST_BEHIND_SEGMENTS;
    if (state) video.currentTime = Math.max(0, typeof state.target === 'number' ? state.target : state.edge - state.span);
    play();
  }

  function bufferAhead() {
    for (var i = 0; i < video.buffered.length; i++) {
      if (video.buffered.start(i) <= video.currentTime + 0.1 && video.currentTime <= video.buffered.end(i))
        return video.buffered.end(i) - video.currentTime;
    }
    return 0;
  }

  // Bits per second of what plays, as its engine knows it; 0 when it does not.
  function currentBitrate() {
    try {
      // A playlist without variants names no bitrate: the last segment's own then.
      if (hls && hls.levels[hls.currentLevel]) return hls.levels[hls.currentLevel].bitrate || segmentBitrate;
      if (dashPlayer) return dashPlayer.getBitrateInfoListFor('video')[dashPlayer.getQualityFor('video')].bitrate;
      if (livePlayer && livePlayer.statisticsInfo) return livePlayer.statisticsInfo.speed * 8192;  // KiB/s read
    } catch (e) { /* not known yet */ }
    return 0;
  }

  function droppedFrames() {
    if (video.getVideoPlaybackQuality) return video.getVideoPlaybackQuality().droppedVideoFrames;
    return video.webkitDroppedFrameCount || 0;
  }

  function streamInformation() {
    var bitrate = currentBitrate();
    var size = video.videoWidth ? video.videoWidth + '×' + video.videoHeight : '?';
    var rate = bitrate ? (bitrate / 1e6).toFixed(2) + ' Mbit/s' : '?';
    var ahead = bufferAhead().toFixed(1);
    var dropped = droppedFrames();
    return size + ' · ' + rate + ' · 缓冲 ' + ahead + ' 秒 / buffer ' + ahead + ' s · 丢帧 / dropped ' + dropped;
  }

  function toggleInformation() {
    informationShown = !informationShown;
    updatePicture();
  }

  // Once a second, and after each change: the live mark, the way back, the information line.
  function updatePicture() {
    var state = liveState();
    if (state || (isLiveChannel && !streamKnown())) liveMark.style.display = 'block';
    else liveMark.style.display = 'none';
    var behind = state ? state.edge - video.currentTime : 0;
    if (userBehind && state && behind <= state.span + 1 && !video.paused) userBehind = false;
    // The plug-ins' own jumps to the live edge wait while the user is behind it of his own will.
    if (hls && state) hls.config.liveMaxLatencyDurationCount = userBehind ? Infinity : LIVE_MOST_BEHIND_SEGMENTS;
    liveButton.style.display = state && userBehind && behind > state.span ? 'inline-block' : 'none';
    if (informationShown) {
      informationLine.innerHTML = '';
      informationLine.appendChild(document.createTextNode(streamInformation()));
      informationLine.className = '';
    } else {
      informationLine.className = 'empty';
    }
  }

  // Whether the engine has told yet whether the stream is live.
  function streamKnown() {
    return !!((hls && hls.levels && hls.levels[hls.loadLevel] && hls.levels[hls.loadLevel].details) ||
              livePlayer || (dashPlayer && video.readyState) || (!hls && !dashPlayer && video.readyState));
  }

  function watchPicture(params) {
    channelTitleText = channelTitle();
    isLiveChannel = params.lv === '1';
    showChannelName();
    // Only the user's pauses and seeks count, once the picture has moved: the plug-ins' own
    // seeks and the pause before the first picture do not.
    var played = false;
    on(video, 'playing', function () { played = true; });
    on(video, 'pause', function () {
      if (played && liveState()) userBehind = true;
    });
    on(video, 'seeking', function () {
      var state = liveState();
      if (played && state && state.edge - video.currentTime > state.span + 1) userBehind = true;
    });
    on(liveButton, 'click', backToLive);
    setInterval(updatePicture, 1000);
    updatePicture();
  }
