// The script-facing globals, evaluated in each fresh context before the user's source.
// Arrays cross the boundary as Float64Array buffers: packing and unpacking mostly run in C,
// which keeps a 40,000-bar series at a few milliseconds per crossing.
// The host functions arrive on `__vane_host` and are removed from the global object, so
// the script reaches nothing but the documented API. The expression's value is the
// error formatter the host uses after the run.
export const PRELUDE = String.raw`(function (host) {
  "use strict";
  var G = globalThis;
  delete G.__vane_host;
  var F64 = Float64Array, AB = ArrayBuffer, isArray = Array.isArray, slice = Array.prototype.slice;
  var S = String, N = Number, isFin = isFinite, stringify = JSON.stringify;
  var ta = host.ta, out = host.out, sym = host.sym, inputValue = host.inputValue, declare = host.declare;
  var n = host.nbars;

  function toBuf(a) {
    if (!isArray(a)) return new AB(0);
    var len = a.length, f = new F64(len);
    for (var i = 0; i < len; i++) {
      var v = a[i];
      f[i] = typeof v === "number" ? v : NaN;
    }
    return f.buffer;
  }
  function num(x) { return typeof x === "number" ? x : NaN; }
  function arr(buf) { return slice.call(new F64(buf)); }
  function part(buf, k, len) { return slice.call(new F64(buf, k * len * 8, len)); }
  function opt(o) { return o === null || o === undefined ? {} : o; }
  var defineProperty = Object.defineProperty;
  // A series is built on first use and then behaves as a plain writable property: most
  // scripts read a few of the ten, and each costs a copy of every bar.
  function lazy(target, name, make) {
    function settle(v) { defineProperty(target, name, { value: v, writable: true, enumerable: true, configurable: true }); }
    defineProperty(target, name, {
      enumerable: true,
      configurable: true,
      get: function () { var v = make(); settle(v); return v; },
      set: settle,
    });
  }
  function str(o) { return typeof o === "string" ? o : undefined; }
  function nmb(o) { return typeof o === "number" ? o : undefined; }

  // 1. Series of the input bars.
  var series = host.series;
  function bar(k) { return function () { return arr(series(k)); }; }
  var names = ["open", "high", "low", "close", "volume", "hl2", "hlc3", "time"];
  for (var k = 0; k < names.length; k++) lazy(G, names[k], bar(k));
  G.nbars = n;

  // 2. Technical-analysis functions over whole series.
  function s1(name) { return function (src, p) { return arr(ta(name, toBuf(src), num(p))); }; }
  G.sma = s1("sma");
  G.sum = s1("sum");
  G.ema = s1("ema");
  G.rsi = s1("rsi");
  G.highest = s1("highest");
  G.lowest = s1("lowest");
  G.tr = function tr(h, l, c) { return arr(ta("tr", toBuf(h), toBuf(l), toBuf(c))); };
  G.atr = function atr(h, l, c, p) { return arr(ta("atr", toBuf(h), toBuf(l), toBuf(c), num(p))); };
  G.vwap = function vwap(h, l, c, v) { return arr(ta("vwap", toBuf(h), toBuf(l), toBuf(c), toBuf(v))); };
  G.crossover = function crossover(a, b) { return arr(ta("crossover", toBuf(a), toBuf(b))); };
  G.crossunder = function crossunder(a, b) { return arr(ta("crossunder", toBuf(a), toBuf(b))); };
  G.stdev = s1("stdev");
  G.dev = s1("dev");
  G.change = function change(src, p) { return arr(ta("change", toBuf(src), p === undefined ? 1 : num(p))); };
  G.rising = s1("rising");
  G.falling = s1("falling");
  G.barssince = function barssince(c) { return arr(ta("barssince", toBuf(c))); };
  G.valuewhen = function valuewhen(c, src) { return arr(ta("valuewhen", toBuf(c), toBuf(src))); };
  G.pivothigh = function pivothigh(src, l, r) { return arr(ta("pivothigh", toBuf(src), num(l), num(r))); };
  G.pivotlow = function pivotlow(src, l, r) { return arr(ta("pivotlow", toBuf(src), num(l), num(r))); };
  G.tradingDay = function tradingDay(m, o) {
    return arr(ta("tradingDay", m === undefined ? 0 : num(m), o === undefined ? 0 : num(o)));
  };

  // 3. Output functions.
  G.pane = function pane(where) { out("pane", where === "separate" || where === "below" || where === "new"); };
  G.plot = function plot(series, o) { o = opt(o); out("line", toBuf(series), str(o.color), nmb(o.width)); };
  G.plotshape = function plotshape(cond, o) {
    o = opt(o);
    var t = o.text;
    out("shape", toBuf(cond), typeof t === "string" ? t : "", str(o.color), o.position === "above");
  };
  G.hline = function hline(value, o) { o = opt(o); out("hline", num(value), str(o.color)); };
  G.hist = function hist(series, o) { o = opt(o); out("hist", toBuf(series), str(o.color), nmb(o.base)); };
  G.box = function box(a, b, top, bottom, o) {
    o = opt(o);
    out("box", num(a), num(b), num(top), num(bottom), str(o.color), nmb(o.opacity));
  };
  G.label = function label(index, y, text, o) {
    o = opt(o);
    out("label", num(index), num(y), text === undefined || text === null ? "" : S(text), str(o.color), o.position === "below");
  };
  G.table = function table(rows, o) {
    o = opt(o);
    var list = [];
    if (isArray(rows)) {
      for (var i = 0; i < rows.length; i++) {
        var e = rows[i];
        if (isArray(e)) {
          var row = [e[0] === undefined ? "" : S(e[0]), e[1] === undefined ? "" : S(e[1])];
          if (e[2] !== undefined && e[2] !== null) row.push(S(e[2]));
          list.push(row);
        } else {
          list.push([S(e), ""]);
        }
      }
    }
    out("table", stringify(list), str(o.corner), str(o.color));
  };

  // 4. Other instruments' bars.
  G.symbol = function symbol(name) {
    var b = sym(S(name)), m = b.byteLength / 48, o = {};
    var fields = ["open", "high", "low", "close", "volume", "time"];
    for (var k = 0; k < fields.length; k++) lazy(o, fields[k], (function (k) { return function () { return part(b, k, m); }; })(k));
    return o;
  };

  // 5. Order-flow delta and its running sum.
  lazy(G, "delta", bar(8));
  lazy(G, "cvd", bar(9));

  // 6. Declared settings.
  G.input = function input(name, def, o) {
    var nm = name === undefined || name === null ? "" : S(name);
    if (def === undefined) def = 0;
    var type = typeof def === "boolean" ? "boolean" : typeof def === "number" ? "number" : "string";
    var raw = inputValue(nm);
    if (raw === undefined) raw = def;
    var v = type === "number" ? N(raw) : type === "boolean" ? !!raw : S(raw);
    if (type === "number" && !isFin(v)) v = NaN;
    if (nm !== "") {
      o = opt(o);
      var options = isArray(o.options) ? stringify(o.options.map(function (x) { return S(x); })) : undefined;
      declare(nm, type, v, type === "string" ? S(def) : def, nmb(o.min), nmb(o.max), nmb(o.step), options, str(o.group));
    }
    return v;
  };

  // 7. The chart's time-zone offset in hours.
  G.tz = host.tz;

  // 8. The indicator's name.
  G.indicator = function indicator(name) {
    out("name", name === undefined || name === null ? "" : S(name).trim());
  };

  return function format(e) {
    if (e !== null && (typeof e === "object" || typeof e === "function") && "message" in e) {
      var nm = e.name;
      return ((nm === undefined || nm === null || nm === "" ? "Error" : S(nm)) + ": " + S(e.message)).trim();
    }
    return S(e);
  };
})(globalThis.__vane_host)`;
