// The engine cases' page: on the portfolio, asks for every power a page can ask the engine for
// and reports each answer. Some are asked at once; full screen, pointer lock and clipboard read
// need a user's click, so they are asked when the harness clicks the "powers" button with the
// real pointer. "granted" in a report means the page got what it asked for.
(function () {
  if (window.top !== window || location.pathname !== '/portfolio') return;
  function report(power, result) {
    fetch('/report?' + new URLSearchParams({kind: 'power', power: power, result: String(result)}),
          {keepalive: true});
  }
  function outcome(power, promise) {
    promise.then(function () { report(power, 'granted'); },
                 function (e) { report(power, 'refused ' + (e && e.name)); });
  }
  function ask(power, fn) {
    try { fn(); } catch (e) { report(power, 'refused ' + (e && e.name)); }
  }

  ask('geolocation', function () {
    navigator.geolocation.getCurrentPosition(function () { report('geolocation', 'granted'); },
                                             function (e) { report('geolocation', 'error ' + e.code); });
  });
  ask('notifications', function () {
    Notification.requestPermission().then(function (answer) { report('notifications', answer); });
  });
  ask('camera', function () {
    if (!navigator.mediaDevices) { report('camera', 'refused unavailable'); return; }
    outcome('camera', navigator.mediaDevices.getUserMedia({video: true, audio: true}));
  });

  var button = document.createElement('button');
  button.id = 'powers';
  button.textContent = 'Ask for powers';
  button.style.cssText = 'position:fixed;left:60px;top:120px;width:320px;height:90px;z-index:99';
  document.body.appendChild(button);
  button.addEventListener('click', function () {
    ask('fullscreen', function () { outcome('fullscreen', document.documentElement.requestFullscreen()); });
    document.addEventListener('pointerlockchange', function () {
      if (document.pointerLockElement) report('pointer-lock', 'granted');
    });
    document.addEventListener('pointerlockerror', function () { report('pointer-lock', 'refused error'); });
    ask('pointer-lock', function () {
      var p = button.requestPointerLock();
      if (p && p.then) p.catch(function (e) { report('pointer-lock', 'refused ' + (e && e.name)); });
    });
    ask('clipboard-read', function () {
      if (!navigator.clipboard || !navigator.clipboard.readText) {
        report('clipboard-read', 'refused unavailable');
        return;
      }
      outcome('clipboard-read', navigator.clipboard.readText());
    });
    setTimeout(function () {
      report('fullscreen-element', document.fullscreenElement ? 'granted' : 'none');
    }, 1500);
  });
  function rects() {
    var r = button.getBoundingClientRect();
    fetch('/report?' + new URLSearchParams({
      kind: 'powers-rect', x: r.left, y: r.top, w: r.width, h: r.height, vh: window.innerHeight
    }), {keepalive: true});
  }
  if (document.readyState === 'complete') setTimeout(rects, 50);
  else window.addEventListener('load', function () { setTimeout(rects, 50); });
})();
