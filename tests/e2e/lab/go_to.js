// On the first /portfolio of the case, goes to LAB_GO_TO (a page of the case) by script, once.
(function () {
  if (window.top !== window || location.pathname !== '/portfolio') return;
  if (typeof LAB_GO_TO === 'string' && !sessionStorage.getItem('lab-went')) {
    sessionStorage.setItem('lab-went', '1');
    location.href = LAB_GO_TO;
  }
})();
