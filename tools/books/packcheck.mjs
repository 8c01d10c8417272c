// The content pack's acceptance rules, as the page applies them when it loads a pack: the first
// problem found is thrown as a PackError.
export const KINDS = ['chapters', 'lessons', 'topics', 'blocks', 'summaries', 'questions', 'videos', 'news', 'booklets'];
const REQUIRED = {
  chapters: ['id', 'n', 'title', 'from', 'to'],
  lessons: ['id', 'chapter', 'title', 'page'],
  topics: ['id', 'chapter', 'name'],
  blocks: ['id', 'p', 'k', 'b', 'x', 'l'],
  summaries: ['id', 'lesson'],
  questions: ['id', 'chapter'],
  videos: ['id', 'provider', 'ref'],
  news: ['id', 'title', 'source', 'date'],
  booklets: ['id', 'title'],
};

export class PackError extends Error {
  constructor(message) { super(message); this.name = 'PackError'; }
}

const missing = (v) => v === undefined || v === null || v === '';

export function validatePack(p) {
  if (!p || typeof p !== 'object' || Array.isArray(p)) throw new PackError('pack is not an object');
  if (p.kind !== 'content-pack') throw new PackError('kind must be "content-pack"');
  if (!p.book || missing(p.book.id)) throw new PackError('book.id is missing');
  if (!Number.isInteger(p.version) || p.version < 1) throw new PackError('version must be a positive integer');
  const ids = {};
  for (const kind of KINDS) {
    if (!(kind in p)) { ids[kind] = new Set(); continue; }
    if (!Array.isArray(p[kind])) throw new PackError(`${kind} must be an array`);
    const seen = new Set();
    for (const r of p[kind]) {
      for (const f of REQUIRED[kind]) if (missing(r?.[f])) throw new PackError(`${kind}/${missing(r?.id) ? '?' : r.id}: missing ${f}`);
      if (seen.has(r.id)) throw new PackError(`${kind}: duplicate id ${r.id}`);
      seen.add(r.id);
    }
    ids[kind] = seen;
  }
  for (const l of p.lessons || []) {
    if (!ids.chapters.has(l.chapter)) throw new PackError(`lesson ${l.id}: unknown chapter ${l.chapter}`);
    if (!missing(l.topic) && !ids.topics.has(l.topic)) throw new PackError(`lesson ${l.id}: unknown topic ${l.topic}`);
  }
  for (const t of p.topics || []) if (!ids.chapters.has(t.chapter)) throw new PackError(`topic ${t.id}: unknown chapter ${t.chapter}`);
  for (const b of p.blocks || []) if (!ids.lessons.has(b.l)) throw new PackError(`block ${b.id}: unknown lesson ${b.l}`);
  return true;
}
