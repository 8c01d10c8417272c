// The start-up sequence: brings the modules up in a fixed order once every module is defined.
// Nothing here stops the page: each step logs its failure to the diagnostic log and the next runs.
// A module this build does not have yet (the registry's `LATER` list) is skipped; any other
// missing module is a fault and says so in the log ("missing module: ...").
import { V, built, call, maybe } from './registry.js';
import { AppConfig, diag } from './core.js';
import { KV } from './kv.js';
import { KEYS } from './keys.js';
import { whenIdle } from './facts.js';


/** The parsed JSON of a built-in data block; null when the block is missing or broken. */
export function seed(id) {
  const el = document.getElementById(id);
  if (!el) return null;
  try { return JSON.parse(el.textContent); } catch { return null; }
}

const why = (e) => (e?.name || 'Error') + ': ' + (e?.message ?? e);

export { whenIdle };

// Runs one named step: its failure becomes "<name>: <message>" and the others go on.
async function guarded(name, run) {
  try { return await run(); } catch (e) { diag(name + ': ' + (e?.message ?? e)); return undefined; }
}

// 1. The reader's listeners, ink and tool, then the saved tool preferences.
async function startReader() {
  try {
    maybe('Reader', 'wire');
  } catch (e) { diag('reader: ' + (e?.message ?? e)); }
  try {
    const saved = await KV.get(KEYS.prefs);
    if (saved) maybe('Reader', 'applyPrefs', saved);
  } catch (e) { diag('prefs: ' + (e?.message ?? e)); }
}

// 5. The book list of the last applied content release.
async function applyKeptBooks() {
  try {
    const kept = await KV.get(KEYS.contentBooks);
    if (!kept || typeof kept !== 'object') return;
    call('Offline', 'update', call('Offline', 'entries', kept));
    if (Array.isArray(kept.defs)) call('Library', 'addRemote', kept.defs);
    if (Array.isArray(kept.soon)) call('Library', 'applySoon', kept.soon, kept.version);
  } catch (e) {
    diag('books update: ' + (e?.message ?? e));
  }
}

// 6. The question banks, then the library's bank marks, then the catalog.
async function startBanks() {
  await guarded('Bank', async () => {
    if (!built('Bank')) return;
    await call('Bank', 'init', seed('seed-bank'), seed('seed-banks'));
    call('Library', 'setBanks', call('Bank', 'books'));
  });
  await guarded('Catalog', () => maybe('Catalog', 'init', seed('seed-catalog')));
}

// The last content synchronisation finished (a result with `ok`).
function lastSyncOk() {
  if (!built('Sync')) return false;
  const last = typeof V.Sync.last === 'function' ? V.Sync.last() : V.Sync.last;
  return !!last?.ok;
}

// 7. The shell's first screen and the content channel in the background.
let shellStarted = false;
function startShell() {
  shellStarted = true;
  try {
    call('UI2O', 'hook');
    maybe('UI2A', 'init');
    call('UI2', 'init', { onboarding: true });
    if (built('Sync')) {
      call('Sync', 'syncContent');
      call('Library', 'onGrade', (...a) => call('Sync', 'gradeSync', ...a));
      window.addEventListener('online', () => { if (!lastSyncOk()) call('Sync', 'syncContent'); });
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
    await call('Booklets', 'init', seeds);
  } catch (e) {
    diag('booklets: unavailable (' + why(e) + ')');
  }
  call('UI2', 'ready');
}

// Steps 2 to 8: the curriculum and everything that depends on it.
async function startContent() {
  // 2. The content pack; the built-in chemistry book takes its chapters from it.
  await call('Content', 'init', seed('seed-pack'));
  // 3. The offline piece lists, before the library decides which books are ready.
  call('Offline', 'init', seed('seed-pieces'), AppConfig.books);
  // 4. The library (the chemistry book takes its chapters from the pack).
  await call('Library', 'init', seed('seed-books'), seed('seed-grades'));
  await applyKeptBooks();
  // 6. Independent modules together; each logs its own failure.
  await Promise.all([
    guarded('Premium', () => call('Premium', 'init', seed('seed-premium'))),
    guarded('Removed', () => call('Removed', 'init', seed('seed-removed'))),
    guarded('Account', () => maybe('Account', 'init')),
    guarded('Compete', () => maybe('Compete', 'init')),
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
      call('UI2', 'ready');
    }
  }
  // 10. The reader's options bar and the home numbers.
  await guarded('reader options', () => maybe('Reader', 'renderOpts'));
  await guarded('home', () => maybe('Reader', 'homeStats'));
  diag('app start: ' + deviceLine());
  // 11. The PDF engine and the current book's first pages, once the screen is idle.
  whenIdle(async () => {
    try {
      await call('Reader', 'prefetch');
    } catch (e) {
      diag('prefetch: ' + (e?.kind || e?.name || 'Error') + (e?.message ? ' ' + e.message : ''));
    }
    // 12. Deferred store writes and error reports kept while offline.
    whenIdle(() => {
      KV.flush();
      try { maybe('Reports', 'flush'); } catch (e) { diag('reports: ' + (e?.message ?? e)); }
    });
  });
}
