// The start-up sequence: brings the modules up in a fixed order once every module is defined.
// Nothing here stops the page: each step logs its failure to the diagnostic log and the next runs,
// and a module that is not part of this build is simply skipped (every call is guarded).
import { V } from './registry.js';
import { AppConfig, diag } from './core.js';
import { KV } from './kv.js';
import { KEYS } from './keys.js';

const IDLE_TIMEOUT_MS = 1500;
const NO_IDLE_DELAY_MS = 250;

/** The parsed JSON of a built-in data block; null when the block is missing or broken. */
export function seed(id) {
  const el = document.getElementById(id);
  if (!el) return null;
  try { return JSON.parse(el.textContent); } catch { return null; }
}

const why = (e) => (e?.name || 'Error') + ': ' + (e?.message ?? e);

/** Runs `fn` when the web view is idle (at the latest 1.5 s later; 250 ms without idle callbacks). */
export function whenIdle(fn) {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(() => fn(), { timeout: IDLE_TIMEOUT_MS });
  else setTimeout(fn, NO_IDLE_DELAY_MS);
}

// Runs one named step: its failure becomes "<name>: <message>" and the others go on.
async function guarded(name, run) {
  try { return await run(); } catch (e) { diag(name + ': ' + (e?.message ?? e)); return undefined; }
}

// 1. The reader's listeners, ink and tool, then the saved tool preferences.
async function startReader() {
  try {
    V.Reader?.wire?.();
  } catch (e) { diag('reader: ' + (e?.message ?? e)); }
  try {
    const saved = await KV.get(KEYS.prefs);
    if (saved) V.Reader?.applyPrefs?.(saved);
  } catch (e) { diag('prefs: ' + (e?.message ?? e)); }
}

// 5. The book list of the last applied content release.
async function applyKeptBooks() {
  try {
    const kept = await KV.get(KEYS.contentBooks);
    if (!kept || typeof kept !== 'object') return;
    if (V.Offline?.entries && V.Offline?.update) V.Offline.update(V.Offline.entries(kept));
    if (Array.isArray(kept.defs)) V.Library?.addRemote?.(kept.defs);
    if (Array.isArray(kept.soon)) V.Library?.applySoon?.(kept.soon, kept.version);
  } catch (e) {
    diag('books update: ' + (e?.message ?? e));
  }
}

// 6. The question banks, then the library's bank marks, then the catalog.
async function startBanks() {
  await guarded('Bank', async () => {
    if (!V.Bank?.init) return;
    await V.Bank.init(seed('seed-bank'), seed('seed-banks'));
    if (V.Bank.books) V.Library?.setBanks?.(V.Bank.books());
  });
  await guarded('Catalog', () => V.Catalog?.init?.(seed('seed-catalog')));
}

// The last content synchronisation finished (a result with `ok`).
function lastSyncOk() {
  const last = typeof V.Sync?.last === 'function' ? V.Sync.last() : V.Sync?.last;
  return !!last?.ok;
}

// 7. The shell's first screen and the content channel in the background.
let shellStarted = false;
function startShell() {
  shellStarted = true;
  try {
    V.UI2A?.init?.();
    V.UI2?.init?.({ onboarding: true });
    if (V.Sync?.syncContent) {
      V.Sync.syncContent();
      if (V.Sync.gradeSync) V.Library?.onGrade?.(V.Sync.gradeSync);
      window.addEventListener('online', () => { if (!lastSyncOk()) V.Sync.syncContent(); });
    }
  } catch (e) {
    diag('bank seed failed: ' + (e?.message ?? e));
  }
}

// 8. The booklets, then the shelf may be drawn.
async function startBooklets() {
  try {
    const seeds = seed('seed-booklets');
    if (!Array.isArray(seeds)) throw Object.assign(new Error('seed-booklets block missing'), { name: 'BookletError' });
    await V.Booklets?.init?.(seeds);
  } catch (e) {
    diag('booklets: unavailable (' + why(e) + ')');
  }
  V.UI2?.ready?.();
}

// Steps 2 to 8: the curriculum and everything that depends on it.
async function startContent() {
  // 2. The content pack; the built-in chemistry book takes its chapters from it.
  if (V.Content?.init) {
    await V.Content.init(seed('seed-pack'));
  }
  // 3. The offline piece lists, before the library decides which books are ready.
  V.Offline?.init?.(seed('seed-pieces'), AppConfig.books);
  // 4. The library (the chemistry book takes its chapters from the pack).
  if (V.Library?.init) {
    await V.Library.init(seed('seed-books'), seed('seed-grades'));
  }
  await applyKeptBooks();
  // 6. Independent modules together; each logs its own failure.
  await Promise.all([
    guarded('Premium', () => V.Premium?.init?.(seed('seed-premium'))),
    guarded('Removed', () => V.Removed?.init?.(seed('seed-removed'))),
    guarded('Account', () => V.Account?.init?.()),
    guarded('Compete', () => V.Compete?.init?.()),
    startBanks(),
  ]);
  startShell();
  await startBooklets();
}

// A line that tells support what the student's device is.
function deviceLine() {
  const scr = typeof screen !== 'undefined' ? screen.width + 'x' + screen.height : '?';
  return [
    AppConfig.platform + '/' + AppConfig.channel, 'v' + (AppConfig.version || '?'),
    'kv ' + KV.mode(), 'screen ' + scr + '@' + (window.devicePixelRatio || 1),
    'lang ' + document.documentElement.lang, navigator.onLine === false ? 'offline' : 'online',
    navigator.userAgent,
  ].join(' · ');
}

let started = false;

/** The start-up sequence; runs once per page load. Resolves when the first screen is asked for. */
export async function init() {
  if (started) return;
  started = true;
  await KV.ready;
  await startReader();
  try {
    await startContent();
  } catch (e) {
    diag('content: unavailable (' + why(e) + ')');
    // Without the curriculum the student still gets the app (settings, own PDFs, the account),
    // never a blank window.
    if (!shellStarted) {
      startShell();
      V.UI2?.ready?.();
    }
  }
  // 10. The reader's options bar and the home numbers.
  await guarded('reader options', () => V.Reader?.renderOpts?.());
  await guarded('home', () => V.Reader?.homeStats?.());
  diag('app start: ' + deviceLine());
  // 11. The PDF engine and the current book's first pages, once the screen is idle.
  whenIdle(async () => {
    try {
      await V.Reader?.prefetch?.();
    } catch (e) {
      diag('prefetch: ' + (e?.kind || e?.name || 'Error') + (e?.message ? ' ' + e.message : ''));
    }
    // 12. Deferred store writes and error reports kept while offline.
    whenIdle(() => {
      KV.flush();
      V.Reports?.flush?.();
    });
  });
}
