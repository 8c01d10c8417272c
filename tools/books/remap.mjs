// A lesson of a book without a content pack is named by its chapter and the file page it starts
// on ("phys3m-c6:41"), so typesetting a book again moves its lessons' names. Question banks cite
// them; this carries every citation of a lesson from the book's shelf entry before a remake to the
// same lesson in the entry after it, matched by chapter and by the lesson's number.
import fs from 'node:fs';
import path from 'node:path';
import { ROOT } from './source.mjs';

export const BANKS_DIR = path.join(ROOT, 'content/banks');

const ARABIC_DIGITS = '٠١٢٣٤٥٦٧٨٩';
const ISOLATES = /[\u2066-\u2069]/g;

/** A lesson's number as its title starts ("6-2 الانكسار", "⁨1-3 Speaking⁩", "١-٢ ..."), or null. */
export function lessonNumber(title) {
  const m = /^\s*([0-9\u0660-\u0669]+)\s*[-–.]\s*([0-9\u0660-\u0669]+)/.exec(String(title).replace(ISOLATES, ''));
  if (!m) return null;
  const n = (s) => Number([...s].map((c) => (ARABIC_DIGITS.includes(c) ? ARABIC_DIGITS.indexOf(c) : c)).join(''));
  return `${n(m[1])}-${n(m[2])}`;
}

const bare = (title) => String(title).replace(ISOLATES, '').replace(/^\s*[0-9\u0660-\u0669]+\s*[-–.]\s*[0-9\u0660-\u0669]+\s*/, '').trim();

/**
 * From two shelf entries of one book (before and after), old lesson id → the candidate lessons
 * it may have named: [{ id, title }] (more than one where two lessons started on one page).
 */
export function lessonMoves(before, after) {
  const moves = new Map();
  const now = new Map((after?.chapters || []).map((c) => [c.id, c]));
  for (const c of before?.chapters || []) {
    const next = now.get(c.id);
    if (!next) continue;
    const byNumber = new Map(next.lessons.map((l) => [lessonNumber(l[0]), l]));
    c.lessons.forEach((l, i) => {
      const num = lessonNumber(l[0]);
      const to = (num && byNumber.get(num)) || (!num && next.lessons.length === c.lessons.length ? next.lessons[i] : null);
      if (!to) return;
      const old = `${c.id}:${l[1]}`;
      if (!moves.has(old)) moves.set(old, []);
      moves.get(old).push({ id: `${c.id}:${to[1]}`, title: bare(to[0]) });
    });
  }
  return moves;
}

/**
 * The bank with every cited lesson carried over; { bank, changed }. Where one old id stood for
 * two lessons, an item's topic name picks the lesson whose title holds it; else the first.
 */
export function remapBank(bank, moves) {
  let changed = 0;
  const topics = new Map((bank.topics || []).map((t) => [t.id, t.name]));
  const pick = (id, item) => {
    const c = moves.get(id);
    if (!c) return id;
    const name = item && topics.get(item.topic);
    const hit = (c.length > 1 && name && c.find((l) => l.title.includes(name) || name.includes(l.title))) || c[0];
    if (hit.id !== id) changed++;
    return hit.id;
  };
  const walk = (v, item) => {
    if (typeof v === 'string') return moves.has(v) ? pick(v, item) : v;
    if (Array.isArray(v)) return v.map((x) => walk(x, item));
    if (v && typeof v === 'object') {
      const own = item || (typeof v.topic === 'string' ? v : null);
      return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, walk(x, own)]));
    }
    return v;
  };
  return { bank: walk(bank, null), changed };
}

/** Rewrites content/banks/<id>.json for the book's new lesson places; the number of citations moved. */
export function remapBankFile(id, before, after, dir = BANKS_DIR) {
  const file = path.join(dir, `${id}.json`);
  if (!before || !after || !fs.existsSync(file)) return 0;
  const moves = lessonMoves(before, after);
  if (!moves.size) return 0;
  const { bank, changed } = remapBank(JSON.parse(fs.readFileSync(file, 'utf8')), moves);
  if (changed) fs.writeFileSync(file, `${JSON.stringify(bank, null, 1)}\n`);
  return changed;
}
