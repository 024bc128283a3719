  // The page's keys and the picture's full screen. Full screen is the program's (the whole
  // monitor, the window put back after); in a browser without it, the page's own.
  // The element in the engine's own full screen, if any, and leaving it (each engine its prefix).
  function pageFullScreenElement() {
    return document.fullscreenElement || document.msFullscreenElement || document.webkitFullscreenElement || null;
  }

  function leavePageFullScreen() {
    var exit = document.exitFullscreen || document.msExitFullscreen || document.webkitExitFullscreen;
    if (exit) exit.call(document);
  }

  function toggleFullScreen() {
    if (askProgram('FullScreen') !== false) return;
    var root = document.documentElement;
    if (pageFullScreenElement()) {
      leavePageFullScreen();
    } else {
      var request = root.requestFullscreen || root.msRequestFullscreen || root.webkitRequestFullscreen;
      if (request) request.call(root);
    }
  }

  // The engine's own full-screen button fills at most the browser control: the picture leaves
  // the engine's full screen and asks the program for the monitor instead.
  function onEngineFullScreen() {
    if (pageFullScreenElement() !== video) return;
    if (askProgram('IsFullScreen') === false) return;  // a browser: its own full screen is the monitor
    leavePageFullScreen();
    askProgram('FullScreen', '1');
  }

  // Entering full screen shows the channel's name, as a channel change does.
  function watchFullScreen() {
    var wasFull = false;
    var check = function () {
      var full = askProgram('IsFullScreen');
      var nowFull = full === false ? !!pageFullScreenElement() : full === '1';
      if (nowFull && !wasFull) showChannelName();
      wasFull = nowFull;
    };
    on(window, 'resize', check);
    var changes = ['fullscreenchange', 'MSFullscreenChange', 'webkitfullscreenchange'];
    for (var i = 0; i < changes.length; i++) {
      on(document, changes[i], onEngineFullScreen);
      on(document, changes[i], check);
    }
    on(video, 'dblclick', function (event) {
      if (event.preventDefault) event.preventDefault();
      toggleFullScreen();
    });
  }

  function togglePause() {
    if (video.paused) play();
    else video.pause();
  }

  function changeVolume(step) {
    video.volume = Math.max(0, Math.min(1, Math.round((video.volume + step) * 100) / 100));
    if (step > 0 && video.muted && !forcedMute) video.muted = false;
  }

  var PAGE_KEYS = {
    32: togglePause,                                 // Space
    77: function () { video.muted = !video.muted; }, // M
    38: function () { changeVolume(VOLUME_STEP); },  // ↑
    40: function () { changeVolume(-VOLUME_STEP); }, // ↓
    70: toggleFullScreen,                            // F
    73: toggleInformation                            // I
  };

  function watchKeys() {
    on(document, 'keydown', function (event) {
      event = event || window.event;
      var target = event.target || event.srcElement;
      // A menu keeps its own keys.
      if (event.ctrlKey || event.altKey || event.metaKey || (target && (target.tagName === 'SELECT' || target.tagName === 'BUTTON'))) return;
      var action = PAGE_KEYS[event.keyCode];
      if (!action) return;
      if (event.preventDefault) event.preventDefault();
      else event.returnValue = false;
      action();
    });
  }
