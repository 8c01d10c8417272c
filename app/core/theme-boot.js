// Runs before any style: the stored look, or the system's dark preference, decides the first paint.
(function () {
  var t;
  try {
    t = localStorage.getItem('vl-theme') || (matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'mint');
  } catch (e) { t = 'mint'; }
  document.documentElement.setAttribute('data-theme', t);
})();
