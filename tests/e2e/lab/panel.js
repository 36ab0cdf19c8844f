// The panel cases: the alerts page clears the menu-bar text, as a page without a figure would,
// and says so; the portfolio sets it again as it always does.
(function () {
  if (window.top !== window || location.pathname !== '/alerts' || !window.__VANTRO__) return;
  window.__VANTRO__.invoke('set_tray_title', {title: ''}).then(function (value) {
    fetch('/report?' + new URLSearchParams({kind: 'cleared', result: String(value)}),
          {keepalive: true});
  });
})();
