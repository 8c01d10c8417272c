// Drives velmora_page_host, the host's core and GTK backend over the real built page, under Xvfb.
// The host's observation channel: stdin "eval\t<id>\t<async function body>", stdout "window\t<xid>",
// "loaded\t<address>", "result\t<id>\t<json>", "error\t<id>\t<message>".
//
//   const x = await startXvfb();
//   const host = startHost(x.display, home);   // home: its own data, cache and runtime folder
//   await host.ready;
//   const answer = await host.ask('return document.title;');
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { ROOT } from './harness.mjs';

export const HOST = process.env.VELMORA_PAGE_HOST || join(ROOT, 'build', 'bin', 'velmora_page_host');
export const X11 = process.env.VELMORA_X11 || join(ROOT, 'build', 'bin', 'velmora_x11');
export const XVFB = '/usr/bin/Xvfb';

/** A skip reason naming the missing files among `paths`, or false when all are there. */
export function missingReason(paths) {
  const missing = paths.filter((p) => !existsSync(p));
  return missing.length ? `missing ${missing.join(', ')}: run make build (and apt-get install xvfb)` : false;
}

/** Starts Xvfb on a display it picks itself; resolves once it accepts connections. */
export function startXvfb(screen = '1280x800x24') {
  const child = spawn(XVFB, ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const exited = new Promise((ok) => child.on('exit', ok));
  return new Promise((ok, no) => {
    let text = '';
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) ok({ display: `:${text.trim()}`, stop: () => { child.kill(); return exited; } });
    });
    child.on('error', no);
    child.on('exit', (code) => no(new Error(`Xvfb ended before it was ready (${code})`)));
  });
}

/**
 * Starts the page host on `display` with its data, cache and runtime folders under `home` (the
 * same home on a second start finds the first start's store). `ask(body)` runs `body` as an async
 * function in the page and resolves with its JSON answer. `stop()` fails when the page's log holds
 * an uncaught script error or a call into a missing module.
 */
export function startHost(display, home) {
  const env = { ...process.env, DISPLAY: display, XDG_DATA_HOME: home, XDG_CACHE_HOME: home, XDG_RUNTIME_DIR: home };
  const child = spawn(HOST, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  let windowId = null;
  let loaded;
  const ready = new Promise((ok) => { loaded = ok; });
  const exited = new Promise((ok) => child.on('exit', ok));
  exited.then((code) => {
    for (const { no } of waiting.values()) no(new Error(`page host ended (${code})`));
    waiting.clear();
  });
  createInterface({ input: child.stdout }).on('line', (line) => {
    const [kind, a, b] = line.split('\t');
    if (kind === 'window') windowId = a;
    if (kind === 'loaded') loaded(a);
    if ((kind === 'result' || kind === 'error') && waiting.has(a)) {
      const { ok, no } = waiting.get(a);
      waiting.delete(a);
      if (kind === 'result') ok(JSON.parse(b)); else no(new Error(b));
    }
  });
  let n = 0;
  // The channel is one line per request: bodies must not rely on line ends (no // comments).
  const ask = (body) => new Promise((ok, no) => {
    const id = String(++n);
    waiting.set(id, { ok, no });
    child.stdin.write(`eval\t${id}\t${body.replace(/[\t\n]/g, ' ')}\n`);
  });
  // What the page's own log says went wrong: uncaught script errors and calls into missing modules.
  const faults = () => ask(`return (window.Velmora ? Velmora.Log.lines() : []).filter((l) => /script error: |missing module: /.test(l));`);
  // Stopping a host whose page had such faults fails the test that started it.
  const stop = async () => {
    let found = [];
    if (child.exitCode === null && child.signalCode === null) {
      // A page that no longer answers has nothing more to say.
      found = await Promise.race([faults(), new Promise((ok) => { setTimeout(ok, 5000, []).unref(); })]).catch(() => []);
    }
    child.kill();
    await exited;
    if (found.length) throw new Error('the page had faults:\n' + found.join('\n'));
  };
  return { child, ask, ready, exited, stop, faults, windowId: () => windowId };
}
