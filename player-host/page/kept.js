  // What the user chose, kept between channels and runs: by the program showing this page
  // (window.external: the same whichever server answered the page), else by this page's origin.
  function keptSetting(name) {
    try {
      var value = window.external.LoadSetting(name);
      if (typeof value === 'string') return value;
    } catch (e) { /* no program around the page: a browser */ }
    try { return window.localStorage.getItem('velmo.' + name) || ''; } catch (e) { return ''; }
  }

  function keepSetting(name, value) {
    try {
      if (window.external.SaveSetting(name, String(value)) === '1') return;
    } catch (e) { /* no program around the page */ }
    try { window.localStorage.setItem('velmo.' + name, String(value)); } catch (e) { /* storage off */ }
  }

  // Asks the program showing the page; false when there is none.
  function askProgram(method, argument) {
    try {
      var answer = argument === undefined ? window.external[method]() : window.external[method](argument);
      return answer === undefined ? true : answer;
    } catch (e) {
      return false;
    }
  }

  // The volume and mute last chosen, on every channel and run; a first run keeps the engine's
  // default. Autoplay's forced mute is not the user's choice and is not kept.
  function keepVolume() {
    var volume = parseFloat(keptSetting('volume'));
    if (volume >= 0 && volume <= 1) video.volume = volume;
    if (keptSetting('muted') === '1') video.muted = true;
    var saveTimer = null;
    on(video, 'volumechange', function () {
      if (!video.muted) forcedMute = false;
      clearTimeout(saveTimer);
      // Once the slider rests: a drag would otherwise write the settings file at every step.
      saveTimer = setTimeout(function () {
        keepSetting('volume', Math.round(video.volume * 100) / 100);
        if (!forcedMute) keepSetting('muted', video.muted ? 1 : 0);
      }, 400);
    });
  }
