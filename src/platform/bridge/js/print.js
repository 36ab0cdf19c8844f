// window.print() through the web view's print command.
(function () {
  'use strict';
  const bridge = window.__VANTRO__;
  window.print = function () {
    bridge.invoke('webview_print').catch(function () {});
  };
})();
