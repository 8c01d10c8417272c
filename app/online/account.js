// Account: the page's client of the project's web API and the keeper of the student's account on
// this device. Every online feature calls the API through `call`, which never throws: a failure is
// a status (0 when the network or the service cannot be reached) and a body with `error`.
//
// Signing in is a flow in the manner of OAuth's PKCE: a random verifier stays on the device, its
// SHA-256 goes with the first request, and only the verifier can finish the flow. The flow is kept
// in the store, so a Google sign-in started before the app was closed is finished at the next start.
import { call as callModule, define } from '../core/registry.js';
import { AppConfig, diag } from '../core/core.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';

/** A request is given up after this long; the caller sees status 0, error `offline`. */
export const TIMEOUT_MS = 20_000;
/** A pending flow this old is dropped at start: the server has forgotten it by then. */
export const FLOW_LIFE_MS = 40 * 60_000;
/** The session is checked with the server at most this often. */
export const CHECK_EVERY_MS = 10 * 60_000;

// Errors after which the flow cannot go on: it is dropped so the next screen starts afresh.
const FLOW_ENDS = new Set(['used', 'expired', 'cancelled', 'flow', 'email_taken', 'no_account']);

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

/** Bytes in base64url without the trailing = signs. */
export function b64url(bytes) {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** A PKCE pair: 32 random bytes as the verifier (43 characters), the SHA-256 of its text as the challenge. */
export async function pkcePair(cryptoImpl = globalThis.crypto) {
  const raw = new Uint8Array(32);
  cryptoImpl.getRandomValues(raw);
  const verifier = b64url(raw);
  const digest = await cryptoImpl.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return { verifier, challenge: b64url(new Uint8Array(digest)) };
}

/** The API's base address: `api` when it is an http(s) address, without trailing slashes; else ''. */
export function apiBase(api) {
  const s = String(api || '');
  return /^https?:\/\//i.test(s) ? s.replace(/\/+$/, '') : '';
}

/**
 * The account over a store, the build's facts and the network. Everything is injectable so the
 * rules can be tried without a browser.
 * @param {{ kv?: typeof KV, config?: typeof AppConfig, fetch?: typeof fetch, now?: () => number,
 *   crypto?: Crypto, online?: () => boolean, openPage?: (url: string) => boolean, log?: (line: string) => void }} [deps]
 */
export function makeAccount(deps = {}) {
  const kv = deps.kv || KV;
  const config = deps.config || AppConfig;
  const doFetch = deps.fetch || ((...a) => globalThis.fetch(...a));
  const now = deps.now || Date.now;
  const cryptoImpl = deps.crypto || globalThis.crypto;
  const online = deps.online || (() => typeof navigator === 'undefined' || navigator.onLine !== false);
  const log = deps.log || diag;
  const base = apiBase(config.api);

  let session = null;   // { token, student, at }
  let pending = null;   // the flow under way (see `flow()`)
  let ways = null;      // the sign-in ways last read from the server
  let lastMe = 0;       // when `me` was last called

  // A failed write leaves the value in memory for the run.
  const keep = (key, value) => Promise.resolve().then(() => kv.set(key, value)).catch((e) => log('Account: write ' + key + ' failed (' + (e?.message || e) + ')'));
  const keepSession = () => keep(KEYS.accountSession, session);
  const keepPending = () => keep(KEYS.accountPending, pending);

  /** The device description sent with several requests. */
  function device() {
    const p = config.platform;
    return { app: config.version || '', platform: p === 'android' || p === 'windows' ? p : 'web' };
  }

  /**
   * One request to the API. Resolves to `{ status, body }`: status 0 and error `offline` when the
   * service cannot be reached or the request takes longer than 20 s. Never throws, never retries.
   */
  async function call(path, body, token, method = 'POST') {
    if (!base) return { status: 0, body: { error: 'offline' } };
    const headers = { 'content-type': 'application/json' };
    if (token) headers.authorization = 'Bearer ' + token;
    const ctl = typeof AbortController === 'function' ? new AbortController() : null;
    const timer = setTimeout(() => ctl?.abort(), TIMEOUT_MS);
    try {
      const init = { method, headers, cache: 'no-store', signal: ctl?.signal };
      if (method !== 'GET') init.body = JSON.stringify(body || {});
      const res = await doFetch(base + '/' + String(path).replace(/^\/+/, ''), init);
      let parsed = {};
      try { parsed = JSON.parse(await res.text()); } catch { parsed = {}; }
      return { status: res.status, body: isObj(parsed) ? parsed : {} };
    } catch {
      return { status: 0, body: { error: 'offline' } };
    } finally {
      clearTimeout(timer);
    }
  }

  // The error part of a reply: its code (offline when none) and the details the screens show.
  function failure(r) {
    const b = r.body || {};
    const out = { ok: false, status: r.status, error: typeof b.error === 'string' && b.error ? b.error : 'offline' };
    if (typeof b.field === 'string') out.field = b.field;
    if (typeof b.why === 'string') out.why = b.why;
    if (Number.isInteger(b.left)) out.left = b.left;
    return out;
  }

  // A 401 on a signed call: the session ended elsewhere (signed out, deleted, expired).
  function endSession(reason) {
    if (!session) return;
    log('Account: session ended (' + reason + ')');
    session = null;
    keepSession();
  }

  async function startFlow(fields) {
    const pair = await pkcePair(cryptoImpl);
    return { pair, flow: { verifier: pair.verifier, at: now(), ...fields } };
  }

  function setPending(flow) {
    pending = flow;
    keepPending();
  }

  // ---- operations ----

  /** Reads the session and the pending flow; drops a flow 40 minutes old. */
  async function init() {
    const read = async (key) => { try { return await kv.get(key); } catch { return null; } };
    const [s, p] = await Promise.all([read(KEYS.accountSession), read(KEYS.accountPending)]);
    session = isObj(s) && typeof s.token === 'string' && s.token ? s : null;
    if (!base) session = null;
    pending = isObj(p) && typeof p.flow === 'string' && typeof p.verifier === 'string' ? p : null;
    if (p && !pending) keep(KEYS.accountPending, null);
    if (pending && !(now() - (Number(pending.at) || 0) < FLOW_LIFE_MS)) {
      log('Account: a sign-in flow from ' + Math.round((now() - (Number(pending.at) || 0)) / 60_000) + ' min ago was dropped');
      setPending(null);
    }
    return session;
  }

  /** The ways the server can sign in with: `{ google, email, password }`, or null when it did not say. */
  async function methods(force) {
    if (ways && !force) return ways;
    const r = await call('auth/methods', null, '', 'GET');
    if (r.status !== 200) return null;
    const b = r.body;
    ways = { google: b.google === true, email: b.email === true, password: b.password === true };
    return ways;
  }

  /** Signs up (`mode` signup) or in (login) with an email and a password. */
  async function password(mode, email, pw, extra = {}) {
    const { pair, flow } = await startFlow({});
    const r = await call('auth/password', { mode, email, password: pw, challenge: pair.challenge });
    if (r.status !== 200 || typeof r.body.flow !== 'string') return failure(r);
    setPending({ ...flow, ...extra, flow: r.body.flow, kind: 'password', to: email });
    return { ok: true, flow: r.body.flow, kind: r.body.kind || 'password' };
  }

  /** Starts a Google sign-in: the server gives Google's page, which is opened in the browser. */
  async function google(extra = {}) {
    const { pair, flow } = await startFlow({});
    const r = await call('auth/google/start', { challenge: pair.challenge });
    if (r.status !== 200 || typeof r.body.flow !== 'string' || typeof r.body.url !== 'string') return failure(r);
    setPending({ ...flow, ...extra, flow: r.body.flow, kind: 'google', url: r.body.url });
    const opened = open(r.body.url);
    return { ok: true, flow: r.body.flow, url: r.body.url, opened };
  }

  /** Sends a code to an address (`kind` email); the flow keeps what was typed and when it was sent. */
  async function sendCode(kind, to, extra = {}) {
    const { pair, flow } = await startFlow({});
    const r = await call('auth/code/start', { kind, to, challenge: pair.challenge });
    if (r.status !== 200 || typeof r.body.flow !== 'string') return failure(r);
    const shown = typeof r.body.to === 'string' ? r.body.to : to;
    setPending({ ...flow, ...extra, flow: r.body.flow, kind, to: shown, raw: to, sent: now() });
    return { ok: true, to: shown, ttl: Number(r.body.ttl) || 0 };
  }

  /** Checks the code typed for the pending code flow. */
  async function checkCode(code) {
    if (!pending || pending.kind === 'password' || pending.kind === 'google') return { ok: false, status: 0, error: 'flow' };
    const r = await call('auth/code/check', { flow: pending.flow, code: String(code) });
    if (r.status === 200) return { ok: true };
    return failure(r);
  }

  /**
   * Finishes the pending flow, with the student's details when the server asked for them. Results:
   * signed in (`ok`, `kind`, `student`, `claimed`), details needed (`ok`, `need` "profile", `hint`),
   * or a failure (`error`, `field`); a flow that cannot go on is dropped.
   */
  async function finish(profile) {
    if (!pending) return { ok: false, status: 0, error: 'flow' };
    const flow = pending;
    const body = { flow: flow.flow, verifier: flow.verifier, ...device() };
    if (profile) body.profile = profile;
    const r = await call('auth/finish', body);
    if (pending !== flow) return { ok: false, status: 0, error: 'flow' }; // replaced meanwhile
    if (r.status === 200 && typeof r.body.token === 'string' && r.body.token) {
      session = { token: r.body.token, student: isObj(r.body.student) ? r.body.student : {}, at: now() };
      keepSession();
      setPending(null);
      lastMe = now();
      return { ok: true, kind: r.body.kind === 'signup' ? 'signup' : 'login', student: session.student, claimed: r.body.claimed === true };
    }
    if (r.status === 200 && r.body.need === 'profile') {
      const hint = isObj(r.body.hint) ? r.body.hint : {};
      setPending({ ...flow, hint, proved: true });
      return { ok: true, need: 'profile', hint };
    }
    const out = failure(r);
    if (FLOW_ENDS.has(out.error)) setPending(null);
    return out;
  }

  /** Drops the pending flow. */
  function cancel() { if (pending) setPending(null); }

  /**
   * Asks the server whether the session still holds (at most every ten minutes unless `force`):
   * `ok`, `ended` (the session was closed elsewhere), or null when nothing could be learnt.
   */
  async function refresh(force) {
    if (!base || !session || !online()) return null;
    if (!force && now() - lastMe < CHECK_EVERY_MS) return 'ok';
    lastMe = now();
    const token = session.token;
    const r = await call('me', device(), token);
    if (!session || session.token !== token) return null;
    if (r.status === 200 && isObj(r.body.student)) {
      session = { ...session, student: r.body.student };
      keepSession();
      return 'ok';
    }
    if (r.status === 401 && r.body.error === 'session') { endSession('me'); return 'ended'; }
    return null;
  }

  async function signed(path, body) {
    if (!session) return { status: 401, body: { error: 'session' } };
    const token = session.token;
    const r = await call(path, body, token);
    if (r.status === 401 && session?.token === token) endSession(path);
    return r;
  }

  /** Changes the account's details (`name`, `province`, `school`, `grade`). */
  async function update(fields) {
    const r = await signed('me/update', { ...fields, ...device() });
    if (r.status === 200 && isObj(r.body.student) && session) {
      session = { ...session, student: r.body.student };
      keepSession();
      return { ok: true, student: session.student };
    }
    return failure(r);
  }

  /** Sets a new password (`current` needed when the account has one); the other devices are signed out. */
  async function setPassword(pw, current) {
    const body = { password: pw, ...device() };
    if (current != null && current !== '') body.current = current;
    const r = await signed('me/password', body);
    if (r.status === 200) {
      if (isObj(r.body.student) && session) { session = { ...session, student: r.body.student }; keepSession(); }
      return { ok: true };
    }
    return failure(r);
  }

  /** Signs this device out; the server is told, its answer does not matter. */
  async function logout() {
    const s = session;
    if (!s) return { ok: true };
    session = null;
    keepSession();
    call('me/logout', {}, s.token);
    return { ok: true };
  }

  /** Deletes the account on the server; a 401 means it is already gone. Either way the device signs out. */
  async function remove() {
    if (!session) return { ok: false, status: 0, error: 'session' };
    const token = session.token;
    const r = await call('me/delete', {}, token);
    if (r.status === 200 || r.status === 401) {
      if (session?.token === token) { session = null; keepSession(); }
      return { ok: true };
    }
    return failure(r);
  }

  /**
   * Opens Google's page in the student's browser: through the host, else a new browser window.
   * Only web addresses are opened. False when nothing could open it (the verify screen offers again).
   */
  function open(url) {
    if (!/^https?:\/\//i.test(String(url || ''))) return false;
    if (deps.openPage) return !!deps.openPage(url);
    try { if (callModule('Native', 'openAuth', url)) return true; } catch (e) { log('Account: openAuth ' + (e?.message || e)); }
    try { return !!window.open(url, '_blank', 'noopener'); } catch { return false; }
  }

  return {
    init, methods, password, google, sendCode, checkCode, finish, cancel, refresh, update, setPassword, logout, remove, open,
    call, device,
    api: () => base,
    required: () => !!base,
    signedIn: () => !base || !!session?.token,
    student: () => session?.student || null,
    token: () => session?.token || '',
    flow: () => pending,
  };
}

export const Account = define('Account', () => {
  const A = makeAccount();
  if (typeof window !== 'undefined') window.addEventListener('online', () => { callModule('UI2A', 'refresh'); });
  return A;
});
