// The few ES2015 library functions the live and DASH plug-ins call that the Internet Explorer 11
// engine lacks; each is defined only where the engine has none.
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
  var define = function (object, name, value) {
    if (typeof object[name] !== 'function') Object.defineProperty(object, name, { value: value, configurable: true, writable: true });
  };
  var relative = function (at, length, fallback) {
    at = at === undefined ? fallback : Math.floor(Number(at)) || 0;
    return at < 0 ? Math.max(length + at, 0) : Math.min(at, length);
  };
  define(Array.prototype, 'find', function (test, self) {
    for (var i = 0; i < this.length; i++) if (test.call(self, this[i], i, this)) return this[i];
    return undefined;
  });
  define(Array.prototype, 'findIndex', function (test, self) {
    for (var i = 0; i < this.length; i++) if (test.call(self, this[i], i, this)) return i;
    return -1;
  });
  define(Array.prototype, 'includes', function (value, from) {
    for (var i = relative(from, this.length, 0); i < this.length; i++) {
      if (this[i] === value || (value !== value && this[i] !== this[i])) return true;
    }
    return false;
  });
  var fill = function (value, start, end) {
    for (var i = relative(start, this.length, 0), last = relative(end, this.length, this.length); i < last; i++) this[i] = value;
    return this;
  };
  define(Array.prototype, 'fill', fill);
  define(String.prototype, 'includes', function (search, at) { return this.indexOf(search, at || 0) !== -1; });
  if (typeof String.fromCodePoint !== 'function') {
    String.fromCodePoint = function () {
      var text = '';
      for (var i = 0; i < arguments.length; i++) {
        var code = Number(arguments[i]);
        if (code > 0xFFFF) {
          code -= 0x10000;
          text += String.fromCharCode(0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF));
        } else {
          text += String.fromCharCode(code);
        }
      }
      return text;
    };
  }
  define(Number, 'isFinite', function (value) { return typeof value === 'number' && isFinite(value); });
  define(Number, 'isInteger', function (value) { return Number.isFinite(value) && Math.floor(value) === value; });
  define(Math, 'trunc', function (value) { return value < 0 ? Math.ceil(value) : Math.floor(value); });
  define(Math, 'sign', function (value) { value = Number(value); return value > 0 ? 1 : value < 0 ? -1 : value; });
  // Typed arrays have set and subarray there, and little else.
  var typed = [Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array, Float32Array, Float64Array];
  for (var t = 0; t < typed.length; t++) {
    var proto = typed[t].prototype;
    define(proto, 'fill', fill);
    define(proto, 'slice', function (start, end) {
      return new this.constructor(this.subarray(relative(start, this.length, 0), relative(end, this.length, this.length)));
    });
    define(proto, 'indexOf', Array.prototype.indexOf);
    define(proto, 'forEach', Array.prototype.forEach);
    define(proto, 'join', Array.prototype.join);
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
