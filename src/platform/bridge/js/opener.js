// Links meant for a new window, or clicked with Control or Shift held, go to the system's
// opener service instead of the engine: a primary-button click without Meta or Alt, on a link
// with an http, https, mailto or tel URL, whose default action nothing else has cancelled.
(function () {
  'use strict';
  const bridge = window.__VANTRO__;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const target = event.target;
    if (!(target instanceof Element)) return;
    const link = target.closest('a');
    if (!link || typeof link.href !== 'string' || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (e) {
      return;
    }
    if (schemes.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    bridge.invoke('opener_open_url', {url: url.href}).catch(function () {});
  });
})();
