// Account over a scripted API: what each reply does to the session and the pending flow on the device.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto, createHash } from 'node:crypto';
import { makeAccount, pkcePair, FLOW_LIFE_MS, CHECK_EVERY_MS } from './account.js';
import { fakeKV } from '../content/fake-kv.mjs';

const API = 'http://127.0.0.1:9/api/v1';

// A scripted service: `replies` maps a path to [status, body] or a function of the request body.
function service(replies) {
  const calls = [];
  const fetch = async (url, init) => {
    const path = url.slice(API.length + 1);
    const body = init.body ? JSON.parse(init.body) : null;
    calls.push({ path, body, init });
    let r = replies[path];
    if (typeof r === 'function') r = r(body, init);
    if (!r) throw new TypeError('Failed to fetch');
    const [status, reply] = r;
    return { status, text: async () => (typeof reply === 'string' ? reply : JSON.stringify(reply)) };
  };
  return { fetch, calls };
}

function account({ replies = {}, kv = fakeKV(), clock = { t: 1_000_000 }, api = API, online = true } = {}) {
  const s = service(replies);
  const opened = [];
  const A = makeAccount({
    kv, fetch: s.fetch, now: () => clock.t, crypto: webcrypto, online: () => online, log: () => {},
    config: { api, platform: 'linux', version: '1.2.3' }, openPage: (u) => { opened.push(u); return true; },
  });
  return { A, kv, calls: s.calls, clock, opened };
}

const flush = () => new Promise((ok) => setTimeout(ok, 0));

test('the PKCE challenge is the base64url SHA-256 of the 43-character verifier', async () => {
  const { verifier, challenge } = await pkcePair(webcrypto);
  const expected = createHash('sha256').update(verifier).digest('base64url');
  assert.deepEqual([verifier.length, /^[A-Za-z0-9_-]+$/.test(verifier), challenge], [43, true, expected]);
});

test('requests: base, method, headers, body and what a failure gives', async () => {
  const { A, calls } = account({
    replies: {
      'auth/methods': [200, { google: true, email: true, password: true }],
      me: [200, '<html>not json</html>'],
    },
  });
  assert.deepEqual(await A.methods(), { google: true, email: true, password: true });
  assert.equal(calls[0].init.method, 'GET');
  assert.equal(calls[0].init.body, undefined);
  assert.equal(calls[0].init.cache, 'no-store');
  const r = await A.call('me', { a: 1 }, 'tok');
  assert.deepEqual(r, { status: 200, body: {} }, 'a reply that is not JSON is an empty body with its status');
  assert.equal(calls[1].init.headers.authorization, 'Bearer tok');
  assert.equal(calls[1].init.headers['content-type'], 'application/json');
  assert.deepEqual(await A.call('nowhere'), { status: 0, body: { error: 'offline' } }, 'a network failure is status 0');
  await A.methods();
  assert.equal(calls.length, 3, 'the ways are kept for the run');
  await A.methods(true);
  assert.equal(calls.length, 4, 'force asks again');
});

test('accounts off: no API, always signed in, nothing is called', async () => {
  const { A, calls, kv } = account({ api: 'velmora://nowhere' });
  await kv.set('account:session', { token: 'old', student: {} });
  await A.init();
  assert.deepEqual([A.required(), A.signedIn(), A.token(), (await A.call('me')).status, await A.refresh(true)], [false, true, '', 0, null]);
  assert.equal(calls.length, 0);
});

test('password sign-up: flow kept, details asked, then the session is kept', async () => {
  let challenge = '';
  const { A, kv, calls } = account({
    replies: {
      'auth/password': (b) => { challenge = b.challenge; return [200, { flow: 'F1', kind: 'password' }]; },
      'auth/finish': (b) => (b.profile
        ? [200, { token: 'T1', kind: 'signup', student: { id: 7, name: 'علي حسن كاظم' }, claimed: false }]
        : [200, { need: 'profile', hint: { email: 'a@b.iq' } }]),
    },
  });
  await A.init();
  const r = await A.password('signup', 'a@b.iq', 'secret-123', { from: 'signup' });
  assert.deepEqual(r, { ok: true, flow: 'F1', kind: 'password' });
  const f = A.flow();
  assert.equal(createHash('sha256').update(f.verifier).digest('base64url'), challenge, 'only the verifier finishes the flow');
  assert.deepEqual([f.kind, f.to, f.from], ['password', 'a@b.iq', 'signup']);
  await flush();
  assert.equal(kv.data.get('account:pending').flow, 'F1', 'the flow survives a restart');

  assert.deepEqual(await A.finish(), { ok: true, need: 'profile', hint: { email: 'a@b.iq' } });
  assert.equal(A.flow().proved, true);
  const done = await A.finish({ name: 'علي حسن كاظم', province: 'بغداد', school: '', grade: 'sci6', consent: true });
  assert.deepEqual([done.ok, done.kind, done.claimed, A.token(), A.signedIn(), A.flow()], [true, 'signup', false, 'T1', true, null]);
  const last = calls.at(-1).body;
  assert.deepEqual([last.flow, last.verifier, last.app, last.platform], ['F1', f.verifier, '1.2.3', 'web']);
  await flush();
  assert.equal(kv.data.get('account:session').token, 'T1');
  assert.equal(kv.data.get('account:pending'), null);
});

test('finish failures: which drop the flow and what the caller is told', async () => {
  const cases = [
    // error, status, flow dropped
    ['waiting', 409, false],
    ['used', 409, true],
    ['expired', 410, true],
    ['cancelled', 409, true],
    ['flow', 404, true],
    ['email_taken', 409, true],
    ['no_account', 404, true],
    ['name', 400, false],
    ['busy', 503, false],
  ];
  for (const [error, status, dropped] of cases) {
    const { A } = account({ replies: { 'auth/google/start': [200, { flow: 'G', url: 'https://accounts.example/o' }], 'auth/finish': [status, { error, field: 'name' }] } });
    await A.google({ from: 'login' });
    const r = await A.finish();
    assert.deepEqual([r.ok, r.error, r.field, A.flow() === null], [false, error, 'name', dropped], error);
  }
  const { A } = account({ replies: { 'auth/google/start': [200, { flow: 'G', url: 'https://a.example/' }] } });
  await A.google();
  const off = await A.finish();
  assert.deepEqual([off.error, !!A.flow()], ['offline', true], 'offline keeps the flow');
  A.cancel();
  assert.deepEqual(await A.finish(), { ok: false, status: 0, error: 'flow' });
});

test('a flow started 39 minutes before a restart is kept, one 40 minutes old is dropped', async () => {
  for (const [age, kept] of [[FLOW_LIFE_MS - 60_000, true], [FLOW_LIFE_MS, false]]) {
    const kv = fakeKV({ 'account:pending': { flow: 'F', verifier: 'v', kind: 'google', at: 1_000_000 - age } });
    const { A } = account({ kv });
    await A.init();
    await flush();
    assert.equal(!!A.flow(), kept, String(age));
    assert.equal(kv.data.get('account:pending') != null, kept);
  }
});

test('Google: the page is opened and the flow keeps its address', async () => {
  const { A, opened } = account({ replies: { 'auth/google/start': [200, { flow: 'G', url: 'https://accounts.example/auth?x=1' }] } });
  const r = await A.google({ from: 'signup' });
  assert.deepEqual([r.ok, r.opened, opened, A.flow().kind, A.flow().url, A.flow().from], [true, true, ['https://accounts.example/auth?x=1'], 'google', 'https://accounts.example/auth?x=1', 'signup']);
  assert.equal(A.open('javascript:alert(1)'), false, 'only web addresses are opened');
});

test('codes: sent, checked, wrong with attempts left', async () => {
  const { A, clock } = account({
    replies: {
      'auth/code/start': [200, { flow: 'C', to: 'a…@b.iq', ttl: 600 }],
      'auth/code/check': (b) => (b.code === '123456' ? [200, { ok: true }] : [400, { error: 'wrong', field: 'code', left: 4 }]),
    },
  });
  assert.deepEqual(await A.checkCode('123456'), { ok: false, status: 0, error: 'flow' }, 'no code flow');
  const r = await A.sendCode('email', 'ali@b.iq', { from: 'login' });
  assert.deepEqual(r, { ok: true, to: 'a…@b.iq', ttl: 600 });
  assert.deepEqual([A.flow().raw, A.flow().to, A.flow().sent], ['ali@b.iq', 'a…@b.iq', clock.t]);
  assert.deepEqual(await A.checkCode('000000'), { ok: false, status: 400, error: 'wrong', field: 'code', left: 4 });
  assert.deepEqual(await A.checkCode('123456'), { ok: true });
});

test('session check: at most every ten minutes, forced always, ended by the server', async () => {
  let answer = [200, { student: { id: 1, name: 'new' } }];
  const kv = fakeKV({ 'account:session': { token: 'T', student: { id: 1, name: 'old' }, at: 1 } });
  const { A, calls, clock } = account({ kv, replies: { me: () => answer } });
  await A.init();
  assert.equal(await A.refresh(false), 'ok');
  assert.equal(await A.refresh(false), 'ok');
  assert.equal(calls.length, 1, 'two checks within ten minutes make one request');
  assert.equal(A.student().name, 'new');
  await A.refresh(true);
  assert.equal(calls.length, 2, 'forced checks always ask');
  clock.t += CHECK_EVERY_MS;
  answer = [401, { error: 'session' }];
  assert.equal(await A.refresh(false), 'ended');
  await flush();
  assert.deepEqual([A.signedIn(), kv.data.get('account:session')], [false, null]);
});

test('signed calls: a 401 ends the session, deletion answered 401 still signs out and reports ok', async () => {
  const cases = [
    ['update', (A) => A.update({ name: 'x' }), 'me/update', [401, { error: 'session' }], false, false],
    ['update refused', (A) => A.update({ school: '$$' }), 'me/update', [400, { error: 'school', field: 'school' }], false, true],
    ['password', (A) => A.setPassword('newpass12', 'old'), 'me/password', [401, { error: 'session' }], false, false],
    ['delete gone', (A) => A.remove(), 'me/delete', [401, { error: 'session' }], true, false],
    ['delete', (A) => A.remove(), 'me/delete', [200, { ok: true }], true, false],
    ['delete offline', (A) => A.remove(), 'me/delete', null, false, true],
    ['logout offline', (A) => A.logout(), 'me/logout', null, true, false],
  ];
  for (const [why, run, path, reply, ok, still] of cases) {
    const kv = fakeKV({ 'account:session': { token: 'T', student: { id: 1 }, at: 1 } });
    const { A } = account({ kv, replies: reply ? { [path]: reply } : {} });
    await A.init();
    const r = await run(A);
    assert.deepEqual([r.ok, A.signedIn()], [ok, still], why);
  }
});

test('a failed store read counts as signed out; a failed write keeps the session for the run', async () => {
  const broken = fakeKV({}, { failGet: true });
  broken.set = async () => { throw new Error('quota'); };
  const { A } = account({ kv: broken, replies: { 'auth/password': [200, { flow: 'F' }], 'auth/finish': [200, { token: 'T', kind: 'login', student: {} }] } });
  assert.equal(await A.init(), null);
  await A.password('login', 'a@b.iq', 'x');
  const r = await A.finish();
  await flush();
  assert.deepEqual([r.ok, A.token()], [true, 'T']);
});
