  // The query the viewer sends: the stream address "a" and the page's keys.
  // The viewer sends addresses as they are: "+" is a plus sign, not an escaped space.
  function decode(text) {
    try { return decodeURIComponent(text); } catch (e) { return text; }
  }

  // The viewer escapes nothing, so a stream address with "&" arrives split: the pieces after "a"
  // that are no key of ours belong to it and are joined back. Repeated keys: the first wins.
  function parseQuery(search) {
    var result = { params: {}, rejoined: false };
    var pieces = search.replace(/^\?/, '').split('&');
    var inStream = false;
    for (var i = 0; i < pieces.length; i++) {
      if (pieces[i] === '') continue;
      var eq = pieces[i].indexOf('=');
      var key = decode(eq < 0 ? pieces[i] : pieces[i].substring(0, eq));
      var value = eq < 0 ? '' : decode(pieces[i].substring(eq + 1));
      if (KNOWN_KEYS.hasOwnProperty(key)) {
        inStream = key === 'a' && !result.params.hasOwnProperty('a');
        if (!result.params.hasOwnProperty(key)) result.params[key] = value;
      } else if (inStream) {
        result.params.a += '&' + decode(pieces[i]);
        result.rejoined = true;
      }
    }
    return result;
  }
