// The few ES2015 library functions the live plug-in calls that the Internet Explorer 11 engine
// lacks; each is defined only where the engine has none.
(function () {
  'use strict';
  if (typeof Object.assign !== 'function') {
    Object.assign = function (target) {
      var to = Object(target);
      for (var i = 1; i < arguments.length; i++) {
        var from = arguments[i];
        if (from == null) continue;
        for (var key in from) if (Object.prototype.hasOwnProperty.call(from, key)) to[key] = from[key];
      }
      return to;
    };
  }
  if (typeof Array.from !== 'function') {
    // Array-likes, and the Sets and Maps the engine has (which it cannot iterate otherwise).
    Array.from = function (items, map) {
      var result = [];
      var add = function (value) { result.push(map ? map(value, result.length) : value); };
      if (items && typeof items.length !== 'number' && typeof items.forEach === 'function') items.forEach(add);
      else for (var i = 0; items && i < items.length; i++) add(items[i]);
      return result;
    };
  }
  if (typeof Number.isNaN !== 'function') Number.isNaN = function (value) { return typeof value === 'number' && value !== value; };
  if (typeof String.prototype.startsWith !== 'function') {
    String.prototype.startsWith = function (search, at) { at = at || 0; return this.substr(at, search.length) === search; };
  }
  if (typeof String.prototype.padStart !== 'function') {
    String.prototype.padStart = function (length, pad) {
      var text = String(this);
      pad = pad === undefined ? ' ' : String(pad);
      while (text.length < length && pad) text = pad + text;
      return text.length > length && pad.length > 1 ? text.slice(text.length - length) : text;
    };
  }
}());
