// Injected at document start into every top-level page of the main window. A window with
// nowhere else to put a new window loads it in place; the navigation policy then decides
// whether it stays in the window or goes to the system browser.
(function () {
  'use strict';

  // Capture phase on the document, so this runs before page handlers and before the shell's
  // own link handler, which skips clicks whose default action is already cancelled.
  document.addEventListener('click', function (event) {
    var target = event.target;
    if (!(target instanceof Element)) return;
    var link = target.closest('a[target="_blank"]');
    if (link && link.href) {
      event.preventDefault();
      window.location.href = link.href;
    }
  }, true);

  window.open = function (url) {
    if (url) {
      // The URL constructor throws its TypeError to the caller for text that does not resolve.
      window.location.href = new URL(String(url), window.location.href).href;
    }
    return null;
  };
})();
