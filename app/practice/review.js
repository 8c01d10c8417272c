// Review: every question the student answers gets a card with the time it comes back, so that it
// returns before it is forgotten. A right answer waits a week, then three weeks, then two months;
// a wrong one comes back the next day; a question got wrong twice moves to a short ladder that
// starts within hours. The review itself is an ordinary exam built from the due questions, so the
// exam screens draw it and the bank grades it; this module only keeps the cards and says what is due.
import { define, maybe } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { diag, now as clock } from '../core/core.js';

const H = 3600 * 1000;
const D = 24 * H;

/** Waits after a right answer: 7 days, 21 days, then 60 days from then on. */
export const RIGHT = Object.freeze([7 * D, 21 * D, 60 * D]);
/** The short ladder of a card answered wrong twice or more. */
export const HARD = Object.freeze([4 * H, 1 * D, 3 * D, 7 * D, 21 * D]);
/** Wait after a wrong answer. */
export const WRONG = D;
/** Answers this close together are one sitting: a fix on the spot is not a review. */
export const SITTING = 30 * 60 * 1000;

const SAVE_QUIET_MS = 250;
const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const num = (v) => (Number.isFinite(v) ? v : 0);

export const newCard = (id, at) => ({ id, rights: 0, wrongs: 0, streak: 0, hard: false, first: at, last: 0, due: at, iv: 0 });

/** Moves one card by one answer at time `at` (the card is changed in place and returned). */
export function step(card, ok, at) {
  const sameSitting = card.last > 0 && at - card.last < SITTING && at >= card.last;
  if (ok) {
    card.rights += 1;
    if (sameSitting) { card.last = at; return card; }
    card.streak += 1;
    card.iv = card.hard ? HARD[Math.min(card.streak, 4)] : RIGHT[Math.min(card.streak - 1, 2)];
  } else {
    card.wrongs += 1;
    card.streak = 0;
    if (card.wrongs >= 2) card.hard = true;
    card.iv = card.hard ? HARD[0] : WRONG;
  }
  card.last = at;
  card.due = at + card.iv;
  return card;
}

/** Where a due time falls after `at`: "hours" (under 12 h), "tomorrow" (2 days), "week" (8 days), "later". */
export function summaryBucket(due, at) {
  const d = due - at;
  if (d < 12 * H) return 'hours';
  if (d < 2 * D) return 'tomorrow';
  if (d < 8 * D) return 'week';
  return 'later';
}

/** The local midnight that starts the day after the one holding `t`, `k` days on. */
function midnightAfter(t, k = 1) {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + k).getTime();
}

/** Where a card not yet due falls in the plan, by the local calendar. */
export function planBucket(due, now) {
  if (due < midnightAfter(now, 1)) return 'hours';
  if (due < midnightAfter(now, 2)) return 'tomorrow';
  if (due < midnightAfter(now, 8)) return 'week';
  return 'later';
}

function normalise(raw) {
  const cards = {};
  if (isObj(raw) && isObj(raw.cards)) {
    for (const [id, c] of Object.entries(raw.cards)) {
      if (!isObj(c)) continue;
      cards[id] = {
        id, rights: num(c.rights), wrongs: num(c.wrongs), streak: num(c.streak), hard: c.hard === true,
        first: num(c.first), last: num(c.last), due: num(c.due), iv: num(c.iv),
      };
    }
  }
  return { cards };
}

/**
 * @param {{ kv?: typeof KV, now?: () => number, usable?: (id: string) => boolean }} [deps]
 *   `usable`: the item exists, is visible and has an answer (only those cards are offered or counted)
 */
export function makeReview({ kv = KV, now = clock, usable = defaultUsable } = {}) {
  let state = { cards: {} };
  let loading = null;
  let loaded = false;
  let saveT = 0;

  function init() {
    loading ??= (async () => {
      let raw = null;
      try { raw = await kv.get(KEYS.review); } catch (e) { diag('Review: load: ' + (e?.message || e)); }
      const early = state.cards;
      state = normalise(raw);
      // Answers recorded before the load finished were made later than anything stored.
      Object.assign(state.cards, early);
      loaded = true;
    })();
    return loading;
  }

  function write() {
    clearTimeout(saveT);
    saveT = 0;
    return Promise.resolve(kv.set(KEYS.review, structuredClone(state))).catch((e) => diag('Review: save: ' + (e?.message || e)));
  }
  function soon() {
    clearTimeout(saveT);
    saveT = setTimeout(() => { if (loaded) write(); else init().then(write); }, SAVE_QUIET_MS);
  }
  async function flush() {
    await init();
    return write();
  }

  function recordOne(id, ok, at) {
    if (typeof id !== 'string' || !id || typeof ok !== 'boolean') return null;
    const t = Number.isFinite(at) ? at : now();
    const card = (state.cards[id] ??= newCard(id, t));
    return step(card, ok, t);
  }

  /** One answer: the moved card, or null for an answer without a verdict (an unmarked essay). */
  function record(id, ok, at) {
    const card = recordOne(id, ok, at);
    if (card) soon();
    return card;
  }

  /** Every answered item of a submitted attempt, at its finish time; the new due times in four counts. */
  async function attempt(a) {
    const sum = { hours: 0, tomorrow: 0, week: 0, later: 0 };
    if (!isObj(a)) return sum;
    await init();
    const at = Number(a.finished) || now();
    for (const it of Array.isArray(a.items) ? a.items : []) {
      if (!it || it.given == null || typeof it.correct !== 'boolean') continue;
      const card = recordOne(it.id, it.correct, at);
      if (card) sum[summaryBucket(card.due, at)] += 1;
    }
    await write();
    return sum;
  }

  /** Pairs of `id` and `ok` from the battle, all at time `at`. */
  async function answers(list, at) {
    await init();
    for (const e of Array.isArray(list) ? list : []) recordOne(e?.id, e?.ok, at);
    await write();
  }

  const live = () => Object.values(state.cards).filter((c) => { try { return usable(c.id); } catch { return false; } });
  // Hard ones first, then the longest waiting.
  const byUrgency = (a, b) => (b.hard - a.hard) || (a.due - b.due);

  function dueNow(t = now()) { return live().filter((c) => c.due <= t).sort(byUrgency); }
  async function due(t) { await init(); return dueNow(t ?? now()); }
  function session(max = 20) { return dueNow().slice(0, max).map((c) => c.id); }
  function soonest(max = 10) {
    const t = now();
    return live().filter((c) => c.due > t).sort((a, b) => a.due - b.due).slice(0, max).map((c) => c.id);
  }

  function plan(t = now()) {
    const out = { hours: { n: 0, at: 0 }, tomorrow: { n: 0, at: 0 }, week: { n: 0, at: 0 }, later: { n: 0, at: 0 } };
    for (const c of live()) {
      if (c.due <= t) continue;
      const b = out[planBucket(c.due, t)];
      b.n += 1;
      if (!b.at || c.due < b.at) b.at = c.due;
    }
    return out;
  }

  function stats(t = now()) {
    const cards = live();
    const hardOnes = cards.filter((c) => c.hard && c.streak < 3).sort((a, b) => b.wrongs - a.wrongs);
    const ahead = cards.filter((c) => c.due > t).map((c) => c.due);
    return {
      total: cards.length,
      due: cards.filter((c) => c.due <= t).length,
      hard: hardOnes.length,
      steady: cards.filter((c) => (c.streak >= 2 && !c.hard) || c.streak >= 4).length,
      next: ahead.length ? Math.min(...ahead) : 0,
      hardIds: hardOnes.map((c) => c.id),
    };
  }

  async function reset() {
    state = { cards: {} };
    await write();
  }

  return {
    init, record, attempt, answers, dueNow, due, session, soonest, plan, stats, flush, reset,
    card: (id) => state.cards[id] ?? null,
    RIGHT, HARD, WRONG,
    get state() { return state; },
    get loaded() { return loaded; },
  };
}

function defaultUsable(id) {
  const it = maybe('Bank', 'item', id);
  return !!it && !!maybe('Bank', 'visible', it) && !!it.answer;
}

export const Review = define('Review', () => {
  const r = makeReview();
  if (typeof window !== 'undefined') {
    window.addEventListener('vl-pause', () => { r.flush(); });
    window.addEventListener('pagehide', () => { r.flush(); });
  }
  return r;
});
