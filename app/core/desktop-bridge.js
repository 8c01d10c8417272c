// The desktop bridge: turns the host's command channel (`window.__velmoraHost.invoke`) into the
// frozen object `window.VelmoraNative`, replaces `window.open`, and sends links that lead away from
// the page to the student's browser. It runs in the head, before the page's script, and does nothing
// in a plain browser. The host's navigation hook is the second line for anything missed here.
/* global __VELMORA_VERSION__, __VELMORA_BUILD_CODE__ */
(function () {
  var host = window.__velmoraHost;
  if (!host || typeof host.invoke !== 'function' || window.VelmoraNative !== undefined) return;

  // Build facts: the same version and build code as the host (filled in by the build from core/facts.js).
  var CODE = __VELMORA_BUILD_CODE__;
  var VERSION = __VELMORA_VERSION__;
  var OS = /Windows/.test(navigator.userAgent) ? 'windows' : 'linux';
  var MAX_ADDRESS = 8192;
  var DEFAULT_AUTH_HOST = 'accounts.google.com';

  // A host command; resolves to the host's answer, or false when the call throws or rejects.
  function call(command, args) {
    try {
      return Promise.resolve(host.invoke(command, args || {})).catch(function () { return false; });
    } catch (e) {
      return Promise.resolve(false);
    }
  }

  // Only plain web and mail addresses leave the app, and nothing that could smuggle a second
  // argument. The host applies the same rule to what it is sent (its length in UTF-8 bytes, white
  // space and control characters, an exact lower-case scheme), so "opened" here means opened there.
  function outside(u) {
    // eslint-disable-next-line no-control-regex -- control characters are what it looks for
    return typeof u === 'string' && /^(https?:\/\/|mailto:)/.test(u) && !/[\s"\u0000-\u001f\u007f-\u009f]/.test(u) &&
      new TextEncoder().encode(u).length <= MAX_ADDRESS;
  }

  // A scheme is the same in any case; the host knows it in lower case only.
  function lowerScheme(u) {
    return typeof u === 'string' ? u.replace(/^[a-z][a-z0-9+.-]*:/i, function (s) { return s.toLowerCase(); }) : u;
  }

  function open(u) {
    var address = lowerScheme(u);
    if (!outside(address)) return false;
    call('open_external', { url: address });
    return true;
  }

  // The absolute address of `u` when it leads away from the page, else null.
  function away(u) {
    var url;
    try { url = new URL(String(u), location.href); } catch (e) { return null; }
    if (url.protocol === 'mailto:') return url.href;
    if ((url.protocol === 'http:' || url.protocol === 'https:') && url.origin !== location.origin) return url.href;
    return null;
  }

  // The identity provider's sign-in host is a build setting, read from the page's facts when needed
  // (the data blocks come after this script).
  function authHost() {
    try {
      var cfg = JSON.parse(document.getElementById('seed-config').textContent);
      if (cfg && typeof cfg.authHost === 'string' && cfg.authHost) return cfg.authHost;
    } catch (e) {}
    return DEFAULT_AUTH_HOST;
  }

  var api = Object.freeze({
    info: function () { return JSON.stringify({ code: CODE, version: VERSION, os: OS }); },
    openAuth: function (u) {
      var url;
      try { url = new URL(u); } catch (e) { return false; }
      if (url.protocol !== 'https:' || url.hostname !== authHost()) return false;
      return open(url.href);
    },
    openExternal: function (u) { open(String(u)); },
    setFullscreen: function (on) { call('set_fullscreen', { on: !!on }); },
  });
  Object.defineProperty(window, 'VelmoraNative', { value: api, enumerable: true, configurable: false, writable: false });

  window.open = function (u) {
    var a = away(u);
    if (a) open(a);
    return null;
  };

  function onClick(e) {
    if (e.defaultPrevented) return;
    if (e.type === 'auxclick' && e.button !== 1) return;
    var el = e.target;
    var a = el && el.closest ? el.closest('a[href]') : null;
    if (!a) return;
    var href = a.getAttribute('href');
    var target;
    try { target = away(new URL(href, a.baseURI || location.href).href); } catch (err) { return; }
    if (!target) return;
    e.preventDefault();
    open(target);
  }
  window.addEventListener('click', onClick);
  window.addEventListener('auxclick', onClick);
})();
