// The journey suite's harness: the desktop app walked as a student walks it. One Xvfb display and
// one local web service (loopback, the page's built-in site address, a throw-away data folder) are
// shared by every journey of a run; each journey starts the app on a fresh profile of its own (own
// HOME and XDG folders). Input is real X input: clicks and keys through xdotool, text pasted from
// the X clipboard (xclip), which is how Arabic gets into a field reliably.
//
// The app is velmora_page_host: the shipped host's core and GTK backend over the built page, plus an
// observation channel used here only to READ what the page shows (rectangles, texts, attributes).
// A journey never writes the page's state through it: every step is made with the mouse and keys.
//
//   journey('landing', async (j) => {
//     await j.launch();
//     await j.step('the landing screen', async () => {
//       await j.waitFor({ css: '.n-landing-header' });
//     });
//     await j.step('switch to English', async () => {
//       await j.click({ text: 'English' });
//       await j.waitUntil(`return document.documentElement.lang === 'en'`, 'the English page');
//     });
//   });
//
// Every step ends with a screenshot: build/journeys/<journey>/<nn>-<step>.png (also when it fails,
// as <nn>-<step>-failed.png). A failure names its journey and step.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, test } from 'node:test';
import { makeUser, startHost, startXvfb, until } from '../../host/tests/xvfb/harness.mjs';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const BIN = join(ROOT, 'build', 'bin');
export const APP = process.env.VELMORA_PAGE_HOST || join(BIN, 'velmora_page_host');
const X11 = process.env.VELMORA_X11 || join(BIN, 'velmora_x11');
const SERVER = join(BIN, 'velmora-server');
const SHOTS = join(ROOT, 'build', 'journeys');

export { until };

// ---- the run: one display and one service --------------------------------------------------

/** The site address the built page talks to (its `seed-config`), as the host embeds it. */
export function builtSite() {
  const html = readFileSync(join(ROOT, 'build', 'app', 'index.html'), 'utf8');
  const m = html.match(/<script type="application\/json" id="seed-config">([^<]*)<\/script>/);
  if (!m) throw new Error('build/app/index.html has no seed-config block: run make build');
  return new URL(JSON.parse(m[1]).site);
}

function portFree(host, port) {
  return new Promise((ok) => {
    const probe = createServer();
    probe.once('error', () => ok(false));
    probe.listen(port, host, () => probe.close(() => ok(true)));
  });
}

// The service starts with an empty content channel (no release published): each journey sees the
// app as built, and a journey about releases publishes into `content` itself (and takes it back).
async function startService(dataDir, log, contentDir) {
  const site = builtSite();
  if (site.protocol !== 'http:' || !['127.0.0.1', 'localhost'].includes(site.hostname)) {
    throw new Error(`the built page's site is ${site.origin}, not a loopback address: build with VELMORA_SITE=http://127.0.0.1:<port>`);
  }
  const listen = `127.0.0.1:${site.port || 80}`;
  if (!(await portFree('127.0.0.1', Number(site.port || 80)))) {
    throw new Error(`port ${listen} is taken, and the built page talks to ${site.origin} (VELMORA_SITE): `
      + 'stop what listens there (a `make run`, another test run) or build with another VELMORA_SITE');
  }
  const out = [];
  const child = spawn(join(ROOT, 'server', 'scripts', 'run-local.sh'), ['--data', dataDir], {
    env: { ...process.env, VELMORA_LISTEN: listen, VELMORA_CONTENT_DIR: contentDir, VELMORA_PUBLISH: '0' },
    stdio: ['ignore', 'pipe', 'pipe'], detached: true,
  });
  for (const s of [child.stdout, child.stderr]) s.on('data', (d) => out.push(d));
  let ended = null;
  child.on('exit', (code) => { ended = code; writeFileSync(log, Buffer.concat(out)); });
  await until(async () => {
    if (ended !== null) throw new Error(`the web service ended (${ended}): ${Buffer.concat(out).toString().slice(-800)}`);
    try { return (await fetch(`${site.origin}/health`)).ok; } catch { return false; }
  }, `the web service on ${listen}`, 60000);
  return {
    site,
    content: contentDir,
    stop: async () => {
      if (ended !== null) return;
      const gone = new Promise((ok) => child.once('exit', ok));
      process.kill(-child.pid, 'SIGTERM');
      await gone;
    },
  };
}

let run = null;

/** Starts the shared display and service once per run; later calls get the same. */
export function startRun() {
  run ??= (async () => {
    for (const [file, what] of [[APP, 'the page host'], [X11, 'velmora_x11'], [SERVER, 'the web service']]) {
      if (!existsSync(file)) throw new Error(`${what} (${file}) is missing: run make build`);
    }
    for (const tool of ['Xvfb', 'xdotool', 'xclip', 'import']) {
      if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) throw new Error(`${tool} is missing: run make setup`);
    }
    mkdirSync(SHOTS, { recursive: true });
    const scratch = mkdtempSync(join(tmpdir(), 'velmora-journeys-'));
    const display = await startXvfb();
    let service;
    try {
      service = await startService(join(scratch, 'service'), join(SHOTS, 'service.log'), join(scratch, 'content'));
    } catch (e) {
      display.stop();
      rmSync(scratch, { recursive: true, force: true });
      throw e;
    }
    const r = {
      display: display.display,
      service,
      dataDir: join(scratch, 'service'),
      stop: async () => {
        await r.service.stop();
        display.stop();
        rmSync(scratch, { recursive: true, force: true });
      },
    };
    return r;
  })();
  return run;
}

/** Ends the run: call once, after every journey (run.mjs does). */
export async function stopRun() {
  if (!run) return;
  const r = await run.catch(() => null);
  await r?.stop();
  run = null;
}

// ---- X input and screenshots -----------------------------------------------------------------

function xtool(display, tool, args, input) {
  return execFileSync(tool, args.map(String), {
    encoding: 'utf8', env: { ...process.env, DISPLAY: display }, input,
  }).trim();
}

/**
 * The xdotool words that move the pointer to (px, py) and wait until it is there; none when it is
 * there already, since a synced move that moves nothing waits many seconds for motion.
 */
function moveToOn(display, px, py) {
  const at = xtool(display, 'xdotool', ['getmouselocation', '--shell']);
  const here = Object.fromEntries(at.split('\n').map((l) => l.split('=')));
  return Number(here.X) === Math.round(px) && Number(here.Y) === Math.round(py) ? [] : ['mousemove', '--sync', Math.round(px), Math.round(py)];
}

/** Puts `text` on the X clipboard; xclip keeps serving it until something else takes the clipboard. */
function toClipboard(display, text) {
  const child = spawn('xclip', ['-selection', 'clipboard', '-in'], {
    env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'ignore', 'ignore'], detached: true,
  });
  child.unref();
  child.stdin.end(text);
  return new Promise((ok) => child.on('exit', ok)); // xclip forks its server and the parent ends
}

// ---- finding things on screen (read-only queries) -------------------------------------------

// A target is { css }, { data: { name: value } } (matched as [data-name="value"]), { text } (the
// visible element whose own text is exactly `text`, the innermost button, link or control around
// it if there is one) or { name } (a control by the name a person hears: its aria-label or title,
// else its text, as for { text }; icon buttons have no text). The query only reads the document.
function describe(target) {
  if (target.css) return target.css;
  if (target.name) return `the control "${target.name}"`;
  if (target.data) return Object.entries(target.data).map(([k, v]) => `[data-${k}="${v}"]`).join('');
  return `text "${target.text}"`;
}

const FIND = `(target) => {
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none' && Number(s.opacity) > 0;
  };
  let found = [];
  if (target.name) {
    found = [...document.querySelectorAll('[aria-label], [title]')]
      .filter((el) => (el.getAttribute('aria-label') ?? el.getAttribute('title')) === target.name).filter(visible);
    if (!found.length) target = { text: target.name };
  }
  if (found.length) {
    /* found by its name */
  } else if (target.css || target.data) {
    const sel = target.css || Object.entries(target.data).map(([k, v]) => '[data-' + k + '="' + CSS.escape(String(v)) + '"]').join('');
    found = [...document.querySelectorAll(sel)];
  } else {
    const norm = (t) => (t || '').replace(/\\s+/g, ' ').trim();
    for (const el of document.body.querySelectorAll('*')) {
      if (norm(el.textContent) !== target.text) continue;
      if ([...el.children].some((c) => norm(c.textContent) === target.text)) continue;
      found.push(el.closest('button, a, [role="button"], [role="tab"], [role="switch"], [role="radio"], label, input, select, textarea') || el);
    }
  }
  found = found.filter(visible);
  if (!found.length) return null;
  const el = found[0];
  const r = el.getBoundingClientRect();
  const cx = r.left + r.width / 2;
  const cy = r.top + r.height / 2;
  const hit = document.elementFromPoint(cx, cy);
  return {
    x: r.left, y: r.top, width: r.width, height: r.height, count: found.length,
    inView: cx >= 0 && cy >= 0 && cx < innerWidth && cy < innerHeight,
    covered: !(hit && (hit === el || el.contains(hit))),
    top: hit ? hit.tagName.toLowerCase() + (hit.id ? '#' + hit.id : '') + [...hit.classList].map((c) => '.' + c).join('')
      + Object.entries(hit.dataset).map(([k, v]) => '[data-' + k + '="' + v + '"]').join('')
      + (hit.textContent.trim() ? ' "' + hit.textContent.trim().slice(0, 80) + '"' : '') : null,
    scale: devicePixelRatio,
  };
}`;

// ---- a journey ----------------------------------------------------------------------------------

const slug = (name) => name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '') || 'step';

/**
 * Registers one journey as a test: `walk(j)` gets the journey's handle (below). The app's window
 * is closed at the end whatever happens; the profile is thrown away.
 */
export function journey(name, walk, { timeout = 180000 } = {}) {
  test(`journey: ${name}`, { timeout }, async () => {
    const shared = await startRun();
    const j = makeJourney(name, shared);
    let failure = null;
    try {
      await walk(j);
    } catch (e) {
      failure = e;
    }
    try {
      await j.end();
    } catch (e) {
      failure ??= e; // the walk's own failure is the one worth reading
    }
    if (failure) throw failure;
  });
}

function makeJourney(name, shared) {
  const { display } = shared;
  const dir = join(SHOTS, name);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const user = makeUser(display);
  let app = null;
  let n = 0;
  let current = null; // the step under way, for messages
  let cutOff = false; // the web service is stopped (`network(false)`): the next journey needs it back

  const fail = (message) => new Error(`journey "${name}"${current ? `, step "${current}"` : ''}: ${message}`);
  const x = (tool, ...args) => xtool(display, tool, args);
  const moveTo = (px, py) => moveToOn(display, px, py);
  const need = () => {
    if (!app || app.exit) throw fail(app?.exit ? `the app ended (${JSON.stringify(app.exit)}):\n${app.stderr.slice(-600)}` : 'the app is not running');
    return app;
  };

  const j = {
    name,
    display,
    site: shared.service.site,
    /** The folder the service serves the content channel from (empty at the start of a run). */
    content: shared.service.content,

    /**
     * Starts the app on this journey's profile (again after `quit`: the same profile).
     * `clockOffset` (ms) moves the page's clock, as if the journey went on that much later.
     */
    async launch({ clockOffset = 0 } = {}) {
      app = startHost(APP, user, [], clockOffset ? { VELMORA_CLOCK_OFFSET_MS: String(Math.round(clockOffset)) } : {});
      const loads = () => app.lines.filter((l) => l[0] === 'loaded').length;
      await until(() => app.exit || loads() > 0, 'the app to load its page', 30000);
      need();
      j.window = await app.window();
      await until(async () => (await j.read('return document.readyState')) === 'complete', 'the page to be ready');
      // Painted: more than the window's own background colour shows.
      // Software rendering on a busy machine can take a while for the first frame.
      await until(() => Number(x(X11, 'colours', j.window)) > 8, 'the page to show in the window', 90000);
      return j;
    },

    /** Closes the window as its close button does and waits for the app to end; resolves with the exit code. */
    async quit() {
      const a = need();
      x(X11, 'close', j.window);
      const exit = await a.exited;
      app = null;
      return exit.code;
    },

    /** The app's process id (its process group holds its web processes). */
    appPid: () => need().child.pid,

    /** Kills the app and its web processes at once (SIGKILL), as a crash or a power cut does. */
    async kill() {
      if (!app) return;
      await app.kill();
      app = null;
    },

    /**
     * Takes the way to the web service away (`false`: the service stops) or gives it back (`true`:
     * it starts again on its data), as a student's network comes and goes.
     */
    async network(on) {
      if (!on) { await shared.service.stop(); cutOff = true; return; }
      shared.service = await startService(shared.dataDir, join(SHOTS, 'service.log'), shared.service.content);
      cutOff = false;
    },

    /** How many times the page has loaded since this launch (a language switch reloads it). */
    loads: () => need().lines.filter((l) => l[0] === 'loaded').length,

    /** Runs a READ-ONLY function body in the page and resolves with its JSON answer. */
    read: (body) => need().run(body),

    /** Waits until the read-only body answers truthy; fails naming `what`. */
    async waitUntil(body, what, ms = 30000) {
      try {
        return await until(async () => { need(); return j.read(body); }, what, ms);
      } catch (e) { throw fail(e.message); }
    },

    /** Waits until `check` (a function run here, not in the page) answers truthy. */
    async until(check, what, ms = 30000) {
      try { return await until(() => { need(); return check(); }, what, ms); } catch (e) { throw fail(e.message); }
    },

    /** The target's rectangle in the window (CSS pixels) or null when it is not shown. */
    rect: (target) => j.read(`return (${FIND})(${JSON.stringify(target)})`),

    /** Waits until the target is shown; resolves with its rectangle. */
    async waitFor(target, ms = 30000) {
      return j.waitUntil(`return (${FIND})(${JSON.stringify(target)})`, `${describe(target)} to show`, ms);
    },

    /** The visible text of the first element matching `css`, white space folded. */
    text: (css) => j.read(`const el = document.querySelector(${JSON.stringify(css)});
      return el ? el.innerText.replace(/\\s+/g, ' ').trim() : null`),

    /**
     * Clicks the centre of the target with the mouse; it must be shown, in view and not covered.
     * `times` clicks it again and again, 120 ms apart, as a hand pressing a button repeatedly.
     */
    async click(target, { times = 1 } = {}) {
      const r = await j.waitFor(target);
      if (!r.inView) throw fail(`${describe(target)} is outside the window (scroll to it first)`);
      if (r.covered) throw fail(`${describe(target)} is covered by another element (${r.top})`);
      const [px, py] = j.toScreen(r.x + r.width / 2, r.y + r.height / 2, r.scale);
      x('xdotool', ...moveTo(px, py), 'click', '--repeat', times, '--delay', '120', '1');
    },

    /** Puts the pointer on a point of the X screen. */
    pointAt(px, py) {
      need();
      const move = moveTo(px, py);
      if (move.length) x('xdotool', ...move);
    },

    /** A point of the page (CSS pixels of the window) on the X screen, at device scale `scale`. */
    toScreen(cx, cy, scale = 1) {
      need();
      const g = Object.fromEntries(x('xdotool', 'getwindowgeometry', '--shell', j.window).split('\n')
        .map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
      return [Math.round(g.X + cx * scale), Math.round(g.Y + cy * scale)];
    },

    /**
     * Drags the mouse with its primary button through `points` ([x, y] in CSS pixels of the
     * window), a motion event every `step` px along each leg, `pause` ms apart, as a hand does.
     */
    async drag(points, { step = 6, pause = 12, scale = 1 } = {}) {
      const [ox, oy] = j.toScreen(0, 0);
      const at = ([cx, cy]) => [Math.round(ox + cx * scale), Math.round(oy + cy * scale)];
      const args = [...moveTo(...at(points[0])), 'mousedown', '1'];
      for (let i = 1; i < points.length; i++) {
        const [ax, ay] = points[i - 1];
        const [bx, by] = points[i];
        const legs = Math.max(1, Math.ceil(Math.hypot(bx - ax, by - ay) / step));
        for (let k = 1; k <= legs; k++) {
          args.push('sleep', pause / 1000, 'mousemove', ...at([ax + (bx - ax) * k / legs, ay + (by - ay) * k / legs]));
        }
      }
      args.push('sleep', pause / 1000, 'mouseup', '1');
      x('xdotool', ...args);
    },

    /** Presses keys in the app's window, xdotool names: 'Tab', 'Return', 'ctrl+a'. */
    async key(...keys) {
      need();
      x('xdotool', 'windowfocus', '--sync', j.window);
      x('xdotool', 'key', '--clearmodifiers', '--delay', '40', ...keys);
    },

    /** Types `text` into the focused field by pasting it from the X clipboard (Arabic included). */
    async paste(text) {
      need();
      await toClipboard(display, text);
      await sleep(50);
      await j.key('ctrl+v');
    },

    /**
     * Another top-level window of the app whose title is `title` (a file chooser, say), once it is
     * shown: resolves with its X id.
     */
    async otherWindow(title, ms = 30000) {
      need();
      return until(() => {
        try { return x('xdotool', 'search', '--onlyvisible', '--name', `^${title}$`).split('\n').find((w) => w && w !== String(j.window)) || null; } catch { return null; }
      }, `a window titled "${title}"`, ms);
    },

    /** Presses keys in the window `win` (another than the app's page, such as a file chooser). */
    async keyIn(win, ...keys) {
      need();
      x('xdotool', 'windowfocus', '--sync', win);
      x('xdotool', 'key', '--clearmodifiers', '--delay', '40', ...keys);
    },

    /** Puts `text` on the X clipboard (for a paste into a window other than the page). */
    clip: (text) => toClipboard(display, text),

    /** What the X clipboard holds now. */
    clipboard: () => { try { return x('xclip', '-selection', 'clipboard', '-out'); } catch { return ''; } },

    /**
     * Turns the mouse wheel over the window's centre: `notches` down (negative: up), or with
     * `across` to the right (negative: left).
     */
    async scroll(notches, { across = false } = {}) {
      need();
      const g = Object.fromEntries(x('xdotool', 'getwindowgeometry', '--shell', j.window).split('\n')
        .map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
      j.pointAt(g.X + Math.round(g.WIDTH / 2), g.Y + Math.round(g.HEIGHT / 2));
      const button = across ? (notches > 0 ? '7' : '6') : (notches > 0 ? '5' : '4');
      x('xdotool', 'click', '--repeat', Math.abs(notches), '--delay', '30', button);
    },

    /** Resizes the app's window (inner size, logical pixels). */
    async resize(width, height) {
      need();
      x('xdotool', 'windowsize', '--sync', j.window, width, height);
      await j.waitUntil(`return innerWidth === ${width} && innerHeight === ${height}`, `the window at ${width}×${height}`);
    },

    /**
     * Saves a screenshot of the app's window as <nn>-<label>.png once two pictures 200 ms apart
     * agree (the last frame has reached the window; at most 5 s); returns the path.
     */
    async shot(label) {
      const file = join(dir, `${String(n).padStart(2, '0')}-${slug(label)}.png`);
      if (!app || app.exit || !j.window) return file;
      const grab = () => execFileSync('import', ['-window', String(j.window), '-strip', 'png:-'],
        { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 });
      let picture = grab();
      for (const end = Date.now() + 5000; Date.now() < end;) {
        await sleep(200);
        const next = grab();
        const same = next.equals(picture);
        picture = next;
        if (same) break;
      }
      writeFileSync(file, picture);
      return file;
    },

    /**
     * One step of the walk: `run` acts and asserts; a screenshot follows, also when it fails. A
     * failure names the journey and the step.
     */
    async step(label, run) {
      n += 1;
      current = `${String(n).padStart(2, '0')} ${label}`;
      const started = Date.now();
      try {
        await run();
        await j.shot(label);
        // Where a journey's minutes go, when asked: VELMORA_STEP_TIMES=1.
        if (process.env.VELMORA_STEP_TIMES) process.stderr.write(`${name} ${current}: ${((Date.now() - started) / 1000).toFixed(1)} s\n`);
      } catch (e) {
        try { await j.shot(`${label}-failed`); } catch { /* the window is gone */ }
        const err = e.message.startsWith(`journey "${name}"`) ? e : fail(e.message);
        if (err !== e) err.cause = e;
        throw err;
      } finally {
        current = null;
      }
    },

    async end() {
      if (app && !app.exit) {
        try { x(X11, 'close', j.window); } catch { /* already gone */ }
        await Promise.race([app.exited, sleep(3000)]);
        app.kill();
        await app.exited;
      }
      // The web view's helper processes may still be writing their caches for a moment.
      for (let tries = 0; ; tries++) {
        try { user.remove(); break; } catch (e) { if (tries > 20) throw e; await sleep(250); }
      }
      if (cutOff) await j.network(true);
    },
  };
  return j;
}

after(stopRun);
