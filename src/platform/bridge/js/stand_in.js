// The bridge as a page finds it when the page-side native bridge is missing (its web-process
// extension did not load, which the program has reported): the marker and the bridge object
// with its metadata and callback registry, and every call refused as one no rule grants. Where
// the native bridge is present, this does nothing. __WINDOW_LABEL__ and __WEBVIEW_LABEL__ are
// JSON strings filled in by the program.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VANTRO__')) return;
  Object.defineProperty(window, 'isVantro', {value: true, enumerable: true});
  const metadata = Object.freeze({
    currentWindow: Object.freeze({label: __WINDOW_LABEL__}),
    currentWebview: Object.freeze({windowLabel: __WINDOW_LABEL__, label: __WEBVIEW_LABEL__}),
  });
  const callbacks = new Map();
  function register(fn, once) {
    let id;
    do {
      id = crypto.getRandomValues(new Uint32Array(1))[0];
    } while (callbacks.has(id));
    callbacks.set(id, function (value) {
      if (once) callbacks.delete(id);
      return fn(value);
    });
    return id;
  }
  function run(id, value) {
    const callback = callbacks.get(id);
    if (!callback) {
      console.warn('vantro: no callback registered for id ' + id);
      return;
    }
    callback(value);
  }
  function invoke(cmd) {
    return Promise.reject('Command ' + String(cmd) + ' not allowed by ACL');
  }
  const bridge = {};
  for (const [name, value] of [['metadata', metadata], ['invoke', invoke], ['register', register],
                               ['run', run]]) {
    Object.defineProperty(bridge, name, {value: value, enumerable: true});
  }
  Object.defineProperty(window, '__VANTRO__', {value: bridge});
})();
