// The marker that tells a page it runs in the desktop application, and the bridge object with
// the labels of the window and web view the page is shown in. First of the bridge's scripts:
// the others add their operations to this object. __WINDOW_LABEL__ and __WEBVIEW_LABEL__ are
// JSON strings filled in by the program.
(function () {
  'use strict';
  Object.defineProperty(window, 'isVantro', {value: true, enumerable: true});
  const metadata = Object.freeze({
    currentWindow: Object.freeze({label: __WINDOW_LABEL__}),
    currentWebview: Object.freeze({windowLabel: __WINDOW_LABEL__, label: __WEBVIEW_LABEL__}),
  });
  const bridge = {};
  Object.defineProperty(bridge, 'metadata', {value: metadata, enumerable: true});
  Object.defineProperty(window, '__VANTRO__', {value: bridge});
})();
