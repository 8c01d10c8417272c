// The build's own facts and the timings several modules share, in one place. The build tool reads
// the version and build code from here (for `seed-config` and the desktop bridge), the page imports
// the rest. Plain values only: node imports this file too.

/** The version students see and error reports carry. */
export const VERSION = '0.21.0-beta';
/** The build code: grows by one with every release, whatever the version says. */
export const BUILD_CODE = 128;

/** Bytes per range the PDF engine asks for when it reads a book in ranges (a multiple of every piece size). */
export const RANGE_CHUNK = 262144;

/** At most this long (ms) before work queued for an idle moment runs anyway. */
export const IDLE_TIMEOUT_MS = 1500;
/** Where idle callbacks do not exist, queued work waits this long (ms) instead. */
export const NO_IDLE_DELAY_MS = 250;

/** Runs `fn` when the web view is idle (at the latest `IDLE_TIMEOUT_MS` later). */
export function whenIdle(fn, timeout = IDLE_TIMEOUT_MS) {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(() => fn(), { timeout });
  else setTimeout(fn, NO_IDLE_DELAY_MS);
}
