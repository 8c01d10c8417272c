// Release: turns what is published into a signed content release — every file stored under its
// SHA-256, a manifest naming them, and the manifest's exact text signed. The administrator's tools
// (and the release tool in tools/release/) build releases with it; students' apps only read them.
//
// Versions: unchanged content keeps the version the previous release gave it (its hash, taken with
// `version` set to 0, is the same), changed content gets a version no installed copy can have
// (at least the build time in seconds).
import { call, define, V } from '../core/registry.js';
import { Perm } from '../core/perm.js';
import { sha256Hex, sign } from './sign.js';

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

/** The release item of each content key: its file name, where its version goes, its object. */
export function item(type, obj, id) {
  switch (type) {
    case 'bank': return { key: 'bank-' + obj.book, file: 'bank-' + obj.book + '.json', type, id: obj.book, obj };
    case 'booklet': return { key: 'booklet-' + obj.id, file: 'booklet-' + obj.id + '.json', type, id: obj.id, obj };
    default: return { key: type, file: type + '.json', type, id: id ?? type, obj };
  }
}

function previousVersion(prev, it) {
  const v = prev?.versions;
  if (!isObj(v)) return 0;
  if (it.type === 'bank') return Number(v.banks?.[it.id]) || 0;
  if (it.type === 'booklet') return Number(v.booklets?.[it.id]?.version) || 0;
  return Number(v[it.type]) || 0;
}

/**
 * Builds a release from its items. `floor` gives, per item type, the lowest version an item may
 * keep: the textbooks list's version is compared with the build time of the app that reads it, so
 * a list kept unchanged since before a newer build must be given a new version.
 * @param {{items: object[], prev?: object|null, key?: object|null, note?: string, by?: string,
 *   now?: number, moved_to?: string, revoke?: string[], floor?: Record<string, number>}} o
 * @returns {Promise<{manifest: object, text: string, sig: string|null, envelope: string,
 *   files: Record<string, string>, byName: Record<string, string>}>}
 */
export async function buildRelease({ items, prev = null, key = null, note = '', by = '', now = Date.now(), moved_to, revoke, floor = {} }) {
  const stamp = Math.floor(now / 1000);
  const versions = { banks: {}, catalog: 0, booklets: {} };
  const hashes = {};
  const entries = {};
  const files = {};
  const byName = {};
  for (const it of items) {
    const hash = await sha256Hex(JSON.stringify({ ...it.obj, version: 0 }));
    const before = previousVersion(prev, it);
    const keep = before > 0 && prev?.hashes?.[it.key] === hash && before >= (floor[it.type] || 0);
    const version = keep ? before : Math.max(before + 1, stamp);
    hashes[it.key] = hash;
    const text = JSON.stringify({ ...it.obj, version });
    const sha = await sha256Hex(text);
    const path = 'files/' + sha + '.json';
    entries[it.file] = { sha256: sha, bytes: text.length, path };
    files[path] = text;
    byName[it.file] = text;
    if (it.type === 'bank') versions.banks[it.id] = version;
    else if (it.type === 'booklet') versions.booklets[it.id] = { version, book: it.obj.book ?? null };
    else versions[it.type] = version;
  }
  const manifest = {
    schema: 2, kind: 'content-release', id: 'rel-' + now.toString(36), created: new Date(now).toISOString(),
    by, note, versions, hashes, files: entries,
  };
  if (typeof moved_to === 'string' && moved_to) manifest.moved_to = moved_to;
  if (Array.isArray(revoke) && revoke.length) manifest.revoke = [...revoke];
  const text = JSON.stringify(manifest);
  const sig = key ? await sign(key, text) : null;
  return { manifest, text, sig, envelope: JSON.stringify({ manifest: text, sig }), files, byName };
}

/**
 * The items the page's own modules publish: the bank of each published catalog book (or of the
 * engine book when the catalog publishes none), the public catalog, the published booklets.
 */
export function pageItems({ catalog, bankFor, engineBook, booklets = [] }) {
  const published = (catalog.books || []).filter((b) => isObj(b) && !b.deleted && b.status === 'published').map((b) => b.id);
  const books = published.length ? published : [engineBook];
  const out = books.map((id) => item('bank', bankFor(id)));
  out.push(item('catalog', catalog));
  for (const b of booklets) if (isObj(b) && !b.deleted && b.status === 'published') out.push(item('booklet', b));
  return out;
}

export const Release = define('Release', () => ({
  /** Needs `content:release`; options `prev`, `note`, `key`, `moved_to`, `revoke`, `extra` (more items). */
  async build(options = {}) {
    Perm.assert('content:release');
    const items = pageItems({
      catalog: V.Catalog.publicCatalog(),
      bankFor: (id) => V.Bank.bankFor(id),
      engineBook: V.Bank.engineBook,
      booklets: call('Booklets', 'published'),
    });
    return buildRelease({ ...options, items: [...items, ...(options.extra || [])], by: Perm.user?.id ?? '' });
  },
}));
