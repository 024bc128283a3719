  // Where a stream is read: directly, or through the relay (which servers need it, and its addresses).
  function sameOrigin(address) {
    var link = document.createElement('a');
    link.href = address;
    var port = function (place) { return place.port || (place.protocol === 'https:' ? '443' : '80'); };
    return link.protocol === location.protocol && link.hostname === location.hostname && port(link) === port(location);
  }

  // Stream servers found to let no other site read them, remembered for the browser session (per
  // tab), so that the next play of their streams goes through the relay from the first request.
  function originKey(address) {
    var parts = /^(https?):\/\/([^\/?#]+)/i.exec(address);
    return parts ? 'velmo-relay ' + parts[1].toLowerCase() + '://' + parts[2].toLowerCase() : null;
  }
  function relayRemembered(address) {
    try { return !!originKey(address) && window.sessionStorage.getItem(originKey(address)) === '1'; } catch (e) { return false; }
  }
  function rememberRelay(address, remember) {
    try {
      if (!originKey(address)) return;
      if (remember) window.sessionStorage.setItem(originKey(address), '1');
      else window.sessionStorage.removeItem(originKey(address));
    } catch (e) { /* no storage */ }
  }

  // A file of this host's /ckplayer/ folder itself, by a plain name (no dot segments or escapes).
  function isOwnPlayerFile(address) {
    if (!sameOrigin(address)) return false;
    var link = document.createElement('a');
    link.href = address;
    var path = link.pathname.charAt(0) === '/' ? link.pathname : '/' + link.pathname;  // old engines drop the slash
    return /^\/ckplayer\/[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*$/.test(path);
  }

  // The address through the relay of an address on another origin, absolute, so that an engine
  // that cannot tell where an answer came from resolves a playlist's addresses against the relay;
  // the page's own addresses (among them those inside the relay) stay as they are.
  function throughRelay(address) {
    var parts = /^(https?):\/\/([^\/?#]+)([^#]*)/i.exec(address);
    if (!parts || sameOrigin(address)) return address;
    return location.protocol + '//' + location.host + RELAY + (relayOptions ? 'opt-' + relayOptions + '/' : '') +
      parts[1].toLowerCase() + '/' + parts[2] + (parts[3].charAt(0) === '/' ? '' : '/') + parts[3];
  }

  // What the failed request of a plug-in error got: its status (0: no answer the page may read,
  // -1: none at all) and the relay's verdict when the relay answered itself.
  function failedRequest(data) {
    var xhr = data.networkDetails;
    var done = xhr && xhr.readyState === 4;
    var status = data.response && typeof data.response.code === 'number' ? data.response.code : (done ? xhr.status : -1);
    return { status: status, verdict: done && xhr.getResponseHeader ? xhr.getResponseHeader('X-Velmo-Relay') : null };
  }
