// The page script's window.open rules, checked from the page itself and reported: in the top
// document the replacement (null for falsy arguments, TypeError for text that does not resolve,
// navigation for a service path); in the embedded frame the engine's own window.open.
(function () {
  function report(params) {
    fetch('/report?' + new URLSearchParams(params).toString(), {keepalive: true});
  }
  function isNative(fn) { return String(/\[native code\]/.test(Function.prototype.toString.call(fn))); }
  if (window.top !== window) {
    report({kind: 'frame', page: location.pathname, native: isNative(window.open)});
    return;
  }
  if (location.pathname !== '/portfolio' || sessionStorage.getItem('window-open-done')) return;
  sessionStorage.setItem('window-open-done', '1');
  var r = {kind: 'top', native: isNative(window.open)};
  r.open_none = String(window.open());
  r.open_empty = String(window.open(''));
  r.open_null = String(window.open(null));
  try { window.open('http://['); r.bad = 'no-throw'; } catch (e) { r.bad = e.constructor.name; }
  r.path_after = location.pathname;
  report(r);
  // Let the report go out before the page leaves.
  setTimeout(function () {
    var ret = window.open('/alerts');
    report({kind: 'open-alerts', ret: String(ret)});
  }, 300);
})();
