// The rules of a textbook's piece manifest: which entries may be trusted, how two entries relate
// (same file, other cut), where each piece lives and how a piece is checked against its hash.
// Pure functions, shared by the offline store and its tests.

/** Piece length of the older layout (1 MiB). Its version id is the file digest's first 16 digits. */
export const LEGACY = 1048576;

const HEX = /^[0-9a-f]+$/;
const hexOf = (s, min, max) => typeof s === 'string' && s.length >= min && s.length <= max && HEX.test(s);
const posInt = (x) => Number.isSafeInteger(x) && x > 0;

/**
 * Whether a manifest entry keeps every rule: a hex version, a size, a piece length of at least
 * 64 KiB, the matching piece count and one hash prefix per piece. A broken entry is ignored whole.
 */
export function valid(e) {
  if (!e || typeof e !== 'object') return false;
  if (!hexOf(e.v, 8, 64) || !posInt(e.size) || !posInt(e.chunk) || e.chunk < 65536) return false;
  if (e.n !== Math.ceil(e.size / e.chunk) || !Array.isArray(e.h) || e.h.length !== e.n) return false;
  if (!e.h.every((h) => hexOf(h, 16, 64))) return false;
  return e.f === undefined || hexOf(e.f, 32, 64);
}

/** The file id of an entry: its whole-file digest prefix, else its version. */
const fileId = (e) => e?.f || e?.v || '';

/** Two entries describe the same file when one file id is a prefix of the other. */
export function same(a, b) {
  const x = fileId(a), y = fileId(b);
  if (!x || !y) return false;
  return x.length <= y.length ? y.startsWith(x) : x.startsWith(y);
}

/** The older layout's version id of the same file, or '' when the entry cannot name it. */
export const olderV = (e) => (e?.f ? e.f.slice(0, 16) : '');

/** Whether piece `i` of `e` can be cut out of the older 1 MiB layout of the same file. */
export const hasOlder = (e) => !!e?.f && e.chunk < LEGACY && LEGACY % e.chunk === 0;

/** Length of piece `i`: every piece is `chunk` bytes but the last, which holds the rest. */
export const pieceLen = (e, i) => (i < e.n - 1 ? e.chunk : e.size - (e.n - 1) * e.chunk);

/** A piece's address under the books' base. */
export const pieceUrl = (base, id, v, i) =>
  `${base}/books/${encodeURIComponent(id)}/${encodeURIComponent(v)}/${i}.bin`;

/**
 * The piece manifests of a release's textbooks list: the older layout (`pieces`) overlaid by the
 * fine 256 KiB layout (`fine`) for the same ids.
 */
export function entries(release) {
  const out = {};
  const pieces = release?.pieces, fine = release?.fine;
  if (pieces && typeof pieces === 'object') Object.assign(out, pieces);
  if (fine && typeof fine === 'object') Object.assign(out, fine);
  return out;
}

/** Lowercase hex SHA-256 of some bytes (WebCrypto). */
export async function sha256Hex(bytes) {
  const d = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  let s = '';
  for (const b of d) s += b.toString(16).padStart(2, '0');
  return s;
}

/** Whether `bytes` are piece `i` of `e`: right length, digest starting with its prefix. */
export async function pieceOk(e, i, bytes) {
  if (bytes.byteLength !== pieceLen(e, i)) return false;
  return (await sha256Hex(bytes)).startsWith(e.h[i]);
}
