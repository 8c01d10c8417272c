// The page's account tests against our own web service: the service binary on a free loopback
// port with a fresh SQLite folder, and a small OpenID Connect issuer standing in for Google (its
// sign-in page sends the browser straight back with a code for the identity the test chose).
import { createServer } from 'node:http';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtemp, rm, readdir, readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT } from './harness.mjs';

export const SERVER_BIN = join(ROOT, 'build', 'bin', 'velmora-server');
export const CLIENT_ID = 'velmora-test-client';
const CLIENT_SECRET = 'velmora-test-secret';

const b64url = (s) => Buffer.from(s).toString('base64url');

async function freePort() {
  const s = createServer();
  await new Promise((ok) => s.listen(0, '127.0.0.1', ok));
  const { port } = s.address();
  await new Promise((ok) => s.close(ok));
  return port;
}

/** The fake issuer: `next(identity)` chooses who signs in next. */
export async function fakeIssuer() {
  const grants = new Map();
  let who = { sub: 'g-1', email: 'student@gmail.com', name: 'زينب علي حسين' };
  let n = 0;
  let base = '';
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/.well-known/openid-configuration') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ issuer: base, authorization_endpoint: base + '/authorize', token_endpoint: base + '/token' }));
      return;
    }
    if (url.pathname === '/authorize') {
      const q = url.searchParams;
      if (q.get('client_id') !== CLIENT_ID || q.get('code_challenge_method') !== 'S256') { res.writeHead(400).end(); return; }
      const code = 'code-' + (++n);
      grants.set(code, { who, nonce: q.get('nonce'), challenge: q.get('code_challenge'), redirect: q.get('redirect_uri') });
      res.writeHead(302, { location: q.get('redirect_uri') + '?code=' + code + '&state=' + encodeURIComponent(q.get('state')) });
      res.end();
      return;
    }
    if (url.pathname === '/token' && req.method === 'POST') {
      let body = '';
      for await (const c of req) body += c;
      const f = new URLSearchParams(body);
      const g = grants.get(f.get('code'));
      const ok = g && f.get('client_id') === CLIENT_ID && f.get('client_secret') === CLIENT_SECRET
        && f.get('redirect_uri') === g.redirect
        && createHash('sha256').update(f.get('code_verifier') || '').digest('base64url') === g.challenge;
      if (!ok) { res.writeHead(400, { 'content-type': 'application/json' }).end('{"error":"invalid_grant"}'); return; }
      grants.delete(f.get('code'));
      const claims = { iss: base, aud: CLIENT_ID, sub: g.who.sub, email: g.who.email, email_verified: true, name: g.who.name, nonce: g.nonce, exp: Math.floor(Date.now() / 1000) + 600 };
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ id_token: b64url('{"alg":"RS256"}') + '.' + b64url(JSON.stringify(claims)) + '.c2ln', access_token: 'x' }));
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  base = 'http://127.0.0.1:' + server.address().port;
  return {
    url: base,
    next: (identity) => { who = identity; },
    close: () => new Promise((ok) => { server.closeAllConnections?.(); server.close(ok); }),
  };
}

/**
 * Starts our web service for a page served at `origin`, with Google signing in through `issuer`
 * when given. `outbox()` lists the mails written so far (newest last); `code()` reads the sign-in
 * code of the newest one.
 */
export async function startService({ origin, issuer } = {}) {
  if (!existsSync(SERVER_BIN)) throw new Error(SERVER_BIN + ' is missing: run make build');
  const data = await mkdtemp(join(tmpdir(), 'velmora-service-'));
  const port = await freePort();
  const url = 'http://127.0.0.1:' + port;
  const args = ['--listen', '127.0.0.1:' + port, '--data', data, '--origins', origin];
  const env = { ...process.env };
  if (issuer) {
    args.push('--google-issuer', issuer, '--google-client-id', CLIENT_ID);
    env.VELMORA_GOOGLE_CLIENT_SECRET = CLIENT_SECRET;
  }
  const proc = spawn(SERVER_BIN, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  proc.stdout.on('data', (d) => { log += d; });
  proc.stderr.on('data', (d) => { log += d; });
  for (let i = 0; i < 100; i++) {
    try { if ((await fetch(url + '/health')).ok) break; } catch { /* not yet */ }
    if (proc.exitCode != null) throw new Error('service exited: ' + log);
    await new Promise((ok) => setTimeout(ok, 100));
  }
  const outboxDir = join(data, 'outbox');
  async function outbox() {
    if (!existsSync(outboxDir)) return [];
    return (await readdir(outboxDir)).filter((f) => f.endsWith('.eml')).sort((a, b) => parseInt(a, 10) - parseInt(b, 10) || a.localeCompare(b));
  }
  return {
    url, api: url + '/api/v1', data, log: () => log, outbox,
    async code() {
      const files = await outbox();
      if (!files.length) return '';
      const text = await readFile(join(outboxDir, files.at(-1)), 'utf8');
      return (text.match(/\b(\d{6})\b/) || [])[1] || '';
    },
    async close() {
      proc.kill('SIGTERM');
      await new Promise((ok) => { if (proc.exitCode != null) ok(); else proc.once('exit', ok); });
      await rm(data, { recursive: true, force: true });
    },
  };
}
