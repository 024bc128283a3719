  // What the page shows: its status line, notices above the video, and the frame's size.
  function say(line, name, extra) {
    var message = MESSAGES[name];
    line.innerHTML = '';
    line.appendChild(document.createTextNode(message[0] + (extra ? extra[0] : '') + ' / ' + message[1] + (extra ? extra[1] : '')));
    line.className = '';
  }

  // Notices stay above the video, one line each, until their cause is gone.
  function addNotice(name) {
    var line = document.createElement('div');
    say(line, name);
    noticeLine.appendChild(line);
    noticeLine.className = '';
    return line;
  }

  function show(name, extra) {
    say(statusLine, name, extra);
    document.body.setAttribute('data-state', name);
  }

  function clearStatus(state) {
    statusLine.innerHTML = '';
    statusLine.className = 'empty';
    document.body.setAttribute('data-state', state);
  }

  function aspectOf(text) {
    var parts = /^(\d+(?:\.\d+)?):(\d+(?:\.\d+)?)$/.exec(text || '');
    var ratio = parts ? parseFloat(parts[1]) / parseFloat(parts[2]) : 0;
    return ratio > 0 && isFinite(ratio) ? ratio : 16 / 9;
  }

  function fitFrame(ratio) {
    var width = document.documentElement.clientWidth;
    var height = document.documentElement.clientHeight;
    var w = Math.min(width, height * ratio);
    var h = w / ratio;
    frame.style.width = Math.floor(w) + 'px';
    frame.style.height = Math.floor(h) + 'px';
    frame.style.left = Math.floor((width - w) / 2) + 'px';
    frame.style.top = Math.floor((height - h) / 2) + 'px';
  }

  function on(target, name, handler) {
    if (target.addEventListener) target.addEventListener(name, handler, false);
    else target.attachEvent('on' + name, handler);
  }
