// Helpers for driving the desktop host under a private Xvfb: the X server, a throw-away user
// home (data, cache, config, runtime folders and a fake default browser), the host processes and
// the X tools that play the window manager's part.
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, afterEach, before } from 'node:test';

export const BIN = process.env.VELMORA_BIN;
export const TEST_HOST = process.env.VELMORA_TEST_HOST;
export const PAGE_HOST = process.env.VELMORA_PAGE_HOST;
const X11 = process.env.VELMORA_X11;

// Polls `check` until it returns a truthy value; fails with `what` after `ms`.
export async function until(check, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

// `-noreset`: by default the server resets when its last client leaves, and a host started in that
// moment (the next test, just after the last one's host closed) cannot open the display and exits
// with its start failure.
export async function startXvfb() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  server.stdio[3].on('data', (chunk) => { text += chunk; });
  const number = await until(() => /\d+\n/.test(text) && text.trim(), 'Xvfb to start');
  return { display: `:${number}`, stop: () => server.kill() };
}

// Processes started for a throw-away user that outlive its hosts: the accessibility bus (its
// launcher and dbus daemons detach from the host) and any helper still working in its folders.
function stragglers(root) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      const environ = readFileSync(`/proc/${name}/environ`, 'utf8');
      const cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      if (environ.includes(`=${root}/`) || environ.includes(`=${root}\0`) || cmdline.includes(root)) found.push(Number(name));
    } catch { /* gone, or not ours to read */ }
  }
  return found;
}

// A fresh user: XDG folders of its own and a default handler for web and mail addresses that
// writes each address it is given to opened.log.
export function makeUser(display) {
  const root = mkdtempSync(join(tmpdir(), 'velmora-xvfb-'));
  const dirs = Object.fromEntries(['data', 'cache', 'config', 'runtime'].map((d) => [d, join(root, d)]));
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  chmodSync(dirs.runtime, 0o700);
  const log = join(root, 'opened.log');
  const browser = join(root, 'fake-browser.sh');
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  mkdirSync(join(dirs.data, 'applications'));
  writeFileSync(join(dirs.data, 'applications', 'velmora-fake-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Fake browser', `Exec=${browser} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;', '',
  ].join('\n'));
  writeFileSync(join(dirs.config, 'mimeapps.list'), [
    '[Default Applications]',
    ...['http', 'https', 'mailto'].map((s) => `x-scheme-handler/${s}=velmora-fake-browser.desktop`), '',
  ].join('\n'));
  const env = {
    PATH: process.env.PATH, HOME: root, DISPLAY: display,
    XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache, XDG_CONFIG_HOME: dirs.config,
    XDG_RUNTIME_DIR: dirs.runtime, XDG_DATA_DIRS: '/usr/share', GTK_A11Y: 'none', NO_AT_BRIDGE: '1',
  };
  return {
    env,
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
    // A process of the host that outlived it may still be finishing a write in the cache.
    remove: () => {
      for (const pid of stragglers(root)) {
        try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
      }
      rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
}

// A running host. With the test host, `lines` fills with its observations and `run` evaluates a
// function body in the page. `env` adds to the user's environment (a setting a user might have).
export function startHost(bin, user, args = [], env = {}) {
  // Its own process group, so that killing it takes its web and network processes along: a page
  // process left behind keeps writing into the user's cache while the suite removes it.
  const child = spawn(bin, args, { env: { ...user.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'], detached: true });
  const host = { child, lines: [], stderr: '', exit: null, nextId: 0 };
  let buffer = '';
  // Decoded as a stream: a long answer arrives in pieces that may cut an Arabic letter in two.
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf('\n')) >= 0) {
      host.lines.push(buffer.slice(0, end).split('\t'));
      buffer = buffer.slice(end + 1);
    }
  });
  child.stderr.on('data', (chunk) => { host.stderr += chunk; });
  // A host killed while a request is on its way closes its input: that request just goes unanswered.
  child.stdin.on('error', () => {});
  host.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    host.exit = { code, signal, at: Date.now() };
    resolve(host.exit);
  }));
  host.line = (kind, test = () => true) => host.lines.find((l) => l[0] === kind && test(l));
  host.window = async () => Number((await until(() => host.line('window'), 'the main window'))[1]);
  host.loaded = () => until(() => host.line('loaded'), 'the page to load');
  host.titles = () => host.lines.filter((l) => l[0] === 'title').map((l) => l[1]);
  host.run = async (body) => {
    const id = String(++host.nextId);
    child.stdin.write(`eval\t${id}\t${body.replace(/\n/g, ' ')}\n`);
    const answer = await until(() => host.line('result', (l) => l[1] === id) ||
      host.line('error', (l) => l[1] === id), `the answer to: ${body}`);
    if (answer[0] === 'error') throw new Error(answer[2]);
    return JSON.parse(answer[2]);
  };
  host.kill = () => {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* the group is gone */ }
    return host.exited;
  };
  // The web view's page process (a child of the host), or 0 while there is none.
  host.pageProcess = () => {
    let children = '';
    try { children = readFileSync(`/proc/${child.pid}/task/${child.pid}/children`, 'utf8'); } catch { return 0; }
    for (const pid of children.split(' ').filter(Boolean).map(Number)) {
      try {
        if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0].endsWith('WebKitWebProcess')) return pid;
      } catch { /* gone meanwhile */ }
    }
    return 0;
  };
  return host;
}

export function x(tool, ...args) {
  return execFileSync(tool, args.map(String), { encoding: 'utf8', env: { ...process.env, DISPLAY: x.display } }).trim();
}

export const close = (window) => x(X11, 'close', window);

// Plays the window manager for full-screen requests; `requests` lists each one it answered.
export async function fullscreenManager() {
  const child = spawn(X11, ['wm-state'], { env: { ...process.env, DISPLAY: x.display } });
  const manager = { requests: [], stop: () => child.kill() };
  let buffer = '';
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    const lines = buffer.split('\n');
    buffer = lines.pop();
    manager.requests.push(...lines);
  });
  await until(() => manager.requests[0] === 'ready', 'the window manager stand-in');
  manager.requests.shift();
  return manager;
}
export const colours = (window) => Number(x(X11, 'colours', window));
export const mainColour = (window) => x(X11, 'main-colour', window);
export const mapState = (window) => /Map State: (\w+)/.exec(x('xwininfo', '-id', window))?.[1];
export const exists = (window) => {
  try { x('xwininfo', '-id', window); return true; } catch { return false; }
};
export const focused = () => Number(x('xdotool', 'getwindowfocus'));
export const focus = (window) => x('xdotool', 'windowfocus', '--sync', window);

// Another top-level window that can take the focus away, as another app would.
export async function decoy() {
  const child = spawn('xmessage', ['-geometry', '200x60+0+0', 'decoy'], {
    env: { ...process.env, DISPLAY: x.display }, stdio: 'ignore',
  });
  const id = await until(() => {
    try { return Number(x('xdotool', 'search', '--onlyvisible', '--classname', 'xmessage').split('\n')[0]); }
    catch { return 0; }
  }, 'the decoy window');
  return { id, stop: () => child.kill() };
}

/**
 * One private display and throw-away user for a test file: `suite.user` once the suite has
 * started; hosts pushed on `suite.hosts` are killed after each test.
 */
export function useDisplay() {
  const suite = { user: null, hosts: [] };
  let xvfb;
  before(async () => {
    xvfb = await startXvfb();
    x.display = xvfb.display;
    suite.user = makeUser(xvfb.display);
  });
  afterEach(async () => {
    await Promise.all(suite.hosts.splice(0).map((host) => host.kill()));
  });
  after(() => {
    try {
      suite.user?.remove();
    } finally {
      xvfb?.stop();
    }
  });
  return suite;
}
