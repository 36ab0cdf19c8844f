// Reports, after each page load, where the elements a test may click are (viewport CSS pixels),
// so the harness can click them with the real pointer. The frame reports its own elements with
// the frame's offset in the top page added.
(function () {
  var ids = ['blank-alerts', 'blank-image-img', 'blank-nohref', 'blank-external', 'local-origin',
             'widget', 'other-site', 'mailto', 'tel', 'sign-in', 'partner-checkout', 'plain-http',
             'frame-blank', 'frame-open', 'open-alerts', 'open-external'];
  function rects() {
    var out = {};
    var offset = {x: 0, y: 0};
    if (window.top !== window) {
      var frame = window.frameElement && window.frameElement.getBoundingClientRect();
      if (frame) offset = {x: frame.left, y: frame.top};
    }
    ids.forEach(function (id) {
      var el = document.getElementById(id);
      if (!el) return;
      var r = el.getBoundingClientRect();
      out[id] = [Math.round(r.left + offset.x), Math.round(r.top + offset.y), Math.round(r.width),
                 Math.round(r.height)];
    });
    var nav = document.querySelector('nav a');
    if (nav) {
      var n = nav.getBoundingClientRect();
      out['nav-first'] = [Math.round(n.left), Math.round(n.top), Math.round(n.width), Math.round(n.height)];
    }
    return out;
  }
  function send() {
    var params = new URLSearchParams({
      kind: window.top === window ? 'rects' : 'frame-rects',
      page: location.pathname,
      load: String(performance.timeOrigin),
      vw: String((window.top === window ? window : window.top).innerWidth),
      vh: String((window.top === window ? window : window.top).innerHeight),
      rects: JSON.stringify(rects())
    });
    fetch('/report?' + params.toString(), {keepalive: true});
  }
  // A test that clicks inside the widget frame, at the bottom of the page, sets LAB_SCROLL_TO to
  // bring it into view first.
  function ready() {
    var target = window.top === window && typeof LAB_SCROLL_TO === 'string' &&
        document.getElementById(LAB_SCROLL_TO);
    if (target) target.scrollIntoView({block: 'end'});
    setTimeout(send, 50);
  }
  // Every click is reported too, so a test can tell a click that did nothing from one that
  // missed its element.
  document.addEventListener('click', function (event) {
    var hit = event.target instanceof Element && event.target.closest('[id]');
    var params = new URLSearchParams({kind: 'click', page: location.pathname, id: hit ? hit.id : ''});
    fetch('/report?' + params.toString(), {keepalive: true});
  }, true);
  if (document.readyState === 'complete') ready(); else window.addEventListener('load', ready);
})();
