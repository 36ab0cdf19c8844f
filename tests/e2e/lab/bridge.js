// The page bridge's cases. On the first /portfolio of a case that sets LAB_GO_TO, goes there
// (a probe page, or a page of another origin); otherwise reports the portfolio's figure and
// whether the page says it is shown in the menu bar, whenever either changes.
(function () {
  if (window.top !== window || location.pathname !== '/portfolio') return;
  if (typeof LAB_GO_TO === 'string' && !sessionStorage.getItem('lab-went')) {
    sessionStorage.setItem('lab-went', '1');
    location.href = LAB_GO_TO;
    return;
  }
  var figure = document.getElementById('net-worth');
  var note = document.getElementById('menu-bar-note');
  function send() {
    fetch('/report?' + new URLSearchParams({kind: 'figure', figure: figure.textContent,
                                            note: note.hidden ? 'hidden' : 'shown'}),
          {keepalive: true});
  }
  new MutationObserver(send).observe(figure, {childList: true, characterData: true, subtree: true});
  new MutationObserver(send).observe(note, {attributes: true});
  send();
})();
