// Makes the PDF's text layer read back what the page shows, through the reader's PDF engine
// (PDF.js getTextContent), and writes the changes as an incremental update of the file (the
// original bytes stay as they are).
//
// LibreOffice gives each glyph of a font one text in the font's character map: the text of the
// first place the glyph is drawn. Where the same glyph stands for another text later, it wraps
// that drawing in an ActualText span, which PDF.js ignores. That happens more often than one
// would think:
// - a sign the font lacks is built from others: Noto Sans has no "≠", so it is drawn as "=" with
//   an overlaid slash; if "≠" comes first, every later "=" reads "≠";
// - a ligature with a mark inside: "مثلًا" draws lam-alef and the tanween; if it comes first, the
//   lam-alef glyph reads "لًا" everywhere and the tanween glyph reads nothing;
// - a mirrored sign in right-to-left text: "(" drawn for ")", "≥" for "≤".
// Each such span is redrawn with a copy of its font whose map gives that glyph the span's text.
//
// PDF.js also reads a right-to-left run glyph by glyph in visual order and then reverses the
// run's characters. A glyph whose text is two or more letters (lam-alef "لا", the word "الله")
// would come out backwards ("ال"), so such a glyph's text is stored the other way round.
import zlib from 'node:zlib';
import { SMALL_PLAIN } from './source.mjs';

// A glyph that stands for no text of its own (the second glyph of "≠", the lam-alef's tanween
// drawn apart): WORD JOINER is a format character, which PDF.js drops from the text.
const NOTHING = '\u2060';
const MARK = /\p{Mn}/u;
const FORMAT_ONLY = /^[\p{Cf}\s]*$/u;

/** Every numbered object of the file, the last definition winning: { num, dict, data, at }. */
export function readObjects(buf) {
  const s = buf.toString('latin1');
  const out = new Map();
  const re = /(?:^|[\r\n])(\d+) 0 obj\s*/g;
  let m;
  while ((m = re.exec(s))) {
    const start = m.index + m[0].length;
    const end = s.indexOf('endobj', start);
    if (end < 0) break;
    const body = s.slice(start, end);
    const st = /^(<<[\s\S]*?>>)\s*stream\r?\n/.exec(body);
    if (st) {
      const from = start + st[0].length;
      const to = s.indexOf('endstream', from);
      out.set(Number(m[1]), { num: Number(m[1]), dict: st[1], data: buf.subarray(from, to) });
      re.lastIndex = to;
    } else {
      out.set(Number(m[1]), { num: Number(m[1]), dict: body.trim(), data: null });
      re.lastIndex = end;
    }
  }
  return out;
}

export function inflate(o) {
  if (!/FlateDecode/.test(o.dict)) return o.data.toString('latin1');
  // The stream's data ends with the end-of-line before "endstream", which is no part of it.
  for (const cut of [0, 1, 2]) {
    try { return zlib.inflateSync(o.data.subarray(0, o.data.length - cut)).toString('latin1'); } catch { /* try shorter */ }
  }
  return null;
}

const ref = (dict, key) => Number(new RegExp(`/${key}\\s+(\\d+)\\s+0\\s+R`).exec(dict)?.[1]) || null;
const hexText = (hex) => String.fromCharCode(...(hex.match(/.{4}/g) || []).map((h) => parseInt(h, 16)));
const textHex = (text) => Array.from({ length: text.length }, (_, i) => text.charCodeAt(i).toString(16).toUpperCase().padStart(4, '0')).join('');
const code = (n) => n.toString(16).toUpperCase().padStart(2, '0');

/** A character map: its head (up to the code space) and code → text. */
export function parseCmap(text) {
  const cut = text.indexOf('endcodespacerange') + 'endcodespacerange'.length;
  const map = new Map();
  for (const block of text.matchAll(/beginbfchar([\s\S]*?)endbfchar/g)) {
    for (const e of block[1].matchAll(/<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]*)>/g)) map.set(parseInt(e[1], 16), hexText(e[2]));
  }
  if (/beginbfrange/.test(text)) throw new Error('character map with ranges; not written by this tool\'s typesetter');
  return { head: text.slice(0, cut), map };
}

function writeCmap(head, map) {
  const rows = [...map].sort((a, b) => a[0] - b[0]).map(([c, t]) => `<${code(c)}> <${textHex(stored(t))}>`);
  let out = `${head}\n`;
  for (let i = 0; i < rows.length; i += 100) {
    const part = rows.slice(i, i + 100);
    out += `${part.length} beginbfchar\n${part.join('\n')}\nendbfchar\n`;
  }
  return `${out}endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n`;
}

/** The text as stored in the map, so that PDF.js's reversal of right-to-left runs undoes it. */
export function stored(text) {
  const chars = [...text];
  if (chars.length === 1 && chars[0].charCodeAt(0) >= 0xfb50 && chars[0].charCodeAt(0) <= 0xfeff) {
    // A presentation form is expanded to its letters before that same reversal.
    const letters = [...chars[0].normalize('NFKC')];
    return letters.length > 1 && letters.every((c) => /[\u0600-\u06ff]/.test(c)) ? letters.reverse().join('') : text;
  }
  return chars.length > 1 && chars.every((c) => /[\u0600-\u06ff]/.test(c)) ? chars.reverse().join('') : text;
}

/**
 * A glyph's own text from the one LibreOffice recorded: nothing stays nothing (drawn only where
 * some other glyph carries the text), and a ligature recorded with a mark inside keeps only its
 * letters, since its mark is a glyph of its own.
 */
// A subscript or superscript figure ("₂", "³⁺") reads as the plain character it stands for, as
// the sources write it ("H2O"): search and the content pack find the formula by its usual text.
const plainSmall = (text) => [...text].map((c) => SMALL_PLAIN.get(c) ?? c).join('');

function ownText(text) {
  if (text === undefined || text === '') return NOTHING;
  text = plainSmall(text);
  const letters = [...text].filter((c) => !MARK.test(c)).join('');
  return letters && letters !== text ? letters : text;
}

/**
 * Shares a span's text among its glyphs: the letters go to the first glyph that takes room, each
 * mark to a glyph drawn without width (a mark glyph), and every other glyph stands for nothing.
 */
export function spread(text, glyphs) {
  if (glyphs.length === 1) return [text];
  const out = glyphs.map(() => NOTHING);
  const chars = [...text];
  const marks = chars.filter((c) => MARK.test(c));
  const letters = chars.filter((c) => !MARK.test(c)).join('');
  const body = Math.max(0, glyphs.findIndex((g) => g.width > 0));
  const markGlyphs = glyphs.map((g, i) => (g.width > 0 ? -1 : i)).filter((i) => i >= 0 && i !== body);
  if (!letters || !marks.length || !markGlyphs.length) { out[body] = text; return out; }
  out[body] = letters;
  markGlyphs.forEach((gi, k) => {
    if (k < marks.length) out[gi] = k === markGlyphs.length - 1 ? marks.slice(k).join('') : marks[k];
  });
  return out;
}

const SPAN = /\/Span\s*<<\s*\/ActualText\s*<FEFF([0-9A-Fa-f]*)>\s*>>\s*BDC([\s\S]*?)EMC/g;

/** The glyphs a span draws, when it draws them all in one font it names itself. */
function spanGlyphs(inner) {
  const fonts = [...inner.matchAll(/\/([A-Za-z0-9_]+)\s+[\d.]+\s+Tf/g)].map((f) => f[1]);
  if (!fonts.length || new Set(fonts).size > 1) return null;
  const codes = [];
  for (const h of inner.matchAll(/<([0-9A-Fa-f]*)>/g)) {
    if (h[1].length % 2) return null;
    for (const c of h[1].match(/.{2}/g) || []) codes.push(parseInt(c, 16));
  }
  return codes.length ? { font: fonts[0], codes } : null;
}

/** Returns the fixed file, or the same buffer when nothing needs fixing. */
export function fixTextLayer(buf) {
  const s = buf.toString('latin1');
  const objects = readObjects(buf);
  const trailer = s.slice(s.lastIndexOf('trailer'));
  const size = Number(/\/Size\s+(\d+)/.exec(trailer)?.[1]);
  let next = size;
  const written = new Map(); // object number → { dict, body (latin1) }

  // Fonts by their resource names, from every page's resources.
  const fontDicts = new Set();
  for (const o of objects.values()) {
    const res = /\/Type\s*\/Page\b/.test(o.dict) ? ref(o.dict, 'Resources') : null;
    const fd = res && ref(objects.get(res)?.dict || '', 'Font');
    if (fd) fontDicts.add(fd);
  }
  const fonts = new Map(); // resource name → { num, dict, cmapNum, head, base, widths, first, alts: [] }
  for (const fd of fontDicts) {
    for (const [, name, num] of objects.get(fd).dict.matchAll(/\/([A-Za-z0-9_]+)\s+(\d+)\s+0\s+R/g)) {
      const f = objects.get(Number(num));
      const cmapNum = ref(f?.dict || '', 'ToUnicode');
      if (!cmapNum || fonts.has(name)) continue;
      const text = inflate(objects.get(cmapNum));
      if (!text?.includes('begincmap')) continue;
      const { head, map } = parseCmap(text);
      const first = Number(/\/FirstChar\s+(\d+)/.exec(f.dict)?.[1] ?? 0);
      const last = Number(/\/LastChar\s+(\d+)/.exec(f.dict)?.[1] ?? 255);
      const widths = (/\/Widths\s*\[([^\]]*)\]/.exec(f.dict)?.[1] || '').trim().split(/\s+/).map(Number);
      const base = new Map();
      const empty = new Set();
      for (let c = Math.max(1, first); c <= last; c++) {
        base.set(c, ownText(map.get(c)));
        if (base.get(c) === NOTHING) empty.add(c);
      }
      fonts.set(name, { num: Number(num), dict: f.dict, cmapNum, head, orig: map, base, empty, widths, first, alts: [] });
    }
  }

  // Every span whose glyphs read otherwise than its text is redrawn with a font copy that agrees.
  const altFor = (font, want) => {
    let alt = font.alts.find((a) => [...want].every(([c, t]) => !a.map.has(c) || a.map.get(c) === t));
    if (!alt) {
      alt = { name: `${font.name}x${font.alts.length + 1}`, map: new Map() };
      font.alts.push(alt);
    }
    for (const [c, t] of want) alt.map.set(c, t);
    return alt;
  };
  for (const [name, f] of fonts) f.name = name;
  const contents = new Set();
  for (const o of objects.values()) {
    if (!/\/Type\s*\/Page\b/.test(o.dict)) continue;
    const c = /\/Contents\s*(\[[^\]]*\]|\d+\s+0\s+R)/.exec(o.dict)?.[1] || '';
    for (const r of c.matchAll(/(\d+)\s+0\s+R/g)) contents.add(Number(r[1]));
  }
  // What a span asks of its font's glyphs: code → text.
  const wanted = (hex, inner) => {
    const actual = hexText(hex);
    const drawn = spanGlyphs(inner);
    const font = drawn && fonts.get(drawn.font);
    // Direction marks drawn as spaces read as spaces, which is what they are on the page.
    if (!font || FORMAT_ONLY.test(actual)) return null;
    const glyphs = drawn.codes.map((c) => ({ code: c, width: font.widths[c - font.first] ?? 1 }));
    const texts = spread(actual, glyphs);
    const want = new Map();
    glyphs.forEach((g, i) => { if (!want.has(g.code)) want.set(g.code, texts[i]); });
    return { font, drawn, want };
  };
  const pages = [...contents].map((num) => ({ num, text: objects.get(num) && inflate(objects.get(num)) })).filter((p) => p.text);

  // A glyph LibreOffice first met inside another glyph's cluster (the tanween of "مثلًا") was
  // recorded with no text; where it is drawn alone it says what it is, and that becomes its text.
  const votes = new Map();
  for (const { text } of pages) {
    for (const [, hex, inner] of text.matchAll(SPAN)) {
      const w = wanted(hex, inner);
      if (!w || w.want.size !== 1) continue;
      const [[c, t]] = w.want;
      if (!w.font.empty.has(c) || t === NOTHING) continue;
      const key = `${w.drawn.font} ${c}`;
      const tally = votes.get(key) || new Map();
      tally.set(t, (tally.get(t) || 0) + 1);
      votes.set(key, tally);
    }
  }
  for (const [key, tally] of votes) {
    const [name, c] = key.split(' ');
    const best = [...tally].sort((a, b) => b[1] - a[1])[0][0];
    fonts.get(name).base.set(Number(c), best);
  }

  for (const { num, text } of pages) {
    const redrawn = text.replace(SPAN, (whole, hex, inner) => {
      const w = wanted(hex, inner);
      if (!w || [...w.want].every(([c, t]) => w.font.base.get(c) === t)) return whole;
      const alt = altFor(w.font, w.want);
      const size = /\/[A-Za-z0-9_]+\s+([\d.]+)\s+Tf/.exec(inner)[1];
      // The font in force after the span is the one the following text expects.
      return `${whole.replace(/\/[A-Za-z0-9_]+(\s+[\d.]+\s+Tf)/g, `/${alt.name}$1`)}\n/${w.drawn.font} ${size} Tf`;
    });
    if (redrawn !== text) written.set(num, { dict: '<</Filter/FlateDecode', body: zlib.deflateSync(Buffer.from(redrawn, 'latin1')).toString('latin1') });
  }

  // Character maps: the base maps mended, one new map and font object for each copy.
  const added = [];
  for (const f of fonts.values()) {
    const same = f.orig.size === f.base.size && [...f.base].every(([c, t]) => f.orig.get(c) === stored(t));
    if (!same) written.set(f.cmapNum, { dict: '<<', body: writeCmap(f.head, f.base) });
    for (const alt of f.alts) {
      const cmapNum = next++;
      const fontNum = next++;
      const map = new Map([...f.base, ...alt.map]);
      written.set(cmapNum, { dict: '<<', body: writeCmap(f.head, map) });
      written.set(fontNum, { dict: f.dict.replace(/\/ToUnicode\s+\d+\s+0\s+R/, `/ToUnicode ${cmapNum} 0 R`), body: null });
      added.push(`/${alt.name} ${fontNum} 0 R`);
    }
  }
  if (added.length) {
    if (fontDicts.size !== 1) throw new Error('pages with different font resources; cannot add redrawn fonts');
    const [fd] = fontDicts;
    written.set(fd, { dict: objects.get(fd).dict.replace(/>>\s*$/, `${added.join('')}\n>>`), body: null });
  }
  const changed = [...written].filter(([num, w]) => {
    const o = objects.get(num);
    if (!o || w.body === null) return true;
    return inflate(o) !== (w.dict.includes('FlateDecode') ? zlib.inflateSync(Buffer.from(w.body, 'latin1')).toString('latin1') : w.body);
  });
  if (!changed.length) return buf;
  return appendUpdate(buf, s, changed, next);
}

function appendUpdate(buf, s, objects, size) {
  const trailer = s.slice(s.lastIndexOf('trailer'));
  const prev = Number(/startxref\s+(\d+)\s+%%EOF\s*$/.exec(s)?.[1]);
  const root = /\/Root\s+(\d+ \d+ R)/.exec(trailer)?.[1];
  const info = /\/Info\s+(\d+ \d+ R)/.exec(trailer)?.[1];
  const id = /\/ID\s*(\[[^\]]*\])/.exec(trailer)?.[1];
  if (!Number.isFinite(prev) || !root) throw new Error('unexpected PDF trailer; cannot fix the text layer');
  const parts = [buf, Buffer.from('\n')];
  let offset = buf.length + 1;
  const xref = [];
  for (const [num, w] of objects.sort((a, b) => a[0] - b[0])) {
    let chunk;
    if (w.body === null) chunk = Buffer.from(`${num} 0 obj\n${w.dict}\nendobj\n`, 'latin1');
    else {
      const body = Buffer.from(w.body, 'latin1');
      chunk = Buffer.concat([Buffer.from(`${num} 0 obj\n${w.dict}/Length ${body.length}>>\nstream\n`, 'latin1'), body, Buffer.from('\nendstream\nendobj\n', 'latin1')]);
    }
    xref.push([num, offset]);
    parts.push(chunk);
    offset += chunk.length;
  }
  let table = 'xref\n';
  for (const [num, off] of xref) table += `${num} 1\n${String(off).padStart(10, '0')} 00000 n \n`;
  table += `trailer\n<</Size ${size} /Root ${root}${info ? ` /Info ${info}` : ''}${id ? ` /ID ${id}` : ''} /Prev ${prev}>>\nstartxref\n${offset}\n%%EOF\n`;
  parts.push(Buffer.from(table, 'latin1'));
  return Buffer.concat(parts);
}
