// Loads the English table before the main script when English is chosen (query or stored choice).
(function () {
  try {
    var q = new URLSearchParams(location.search).get('lang');
    if (q === 'en' || (q !== 'ar' && localStorage.getItem('vl-lang') === 'en')) {
      document.write('<script src="i18n/en.js"><\/script>'); // eslint-disable-line no-useless-escape
    }
  } catch (e) { /* the page stays Arabic */ }
})();
