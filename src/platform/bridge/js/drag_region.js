// A left-button press on an element inside one carrying data-vantro-drag-region asks the native
// side to move the window (a double press: to maximise or restore it).
(function () {
  'use strict';
  const bridge = window.__VANTRO__;
  document.addEventListener('mousedown', function (event) {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.closest('[data-vantro-drag-region]')) return;
    const command = event.detail === 2 ? 'window_toggle_maximize' : 'window_start_dragging';
    bridge.invoke(command).catch(function () {});
  });
})();
