// PDF.js reads a right-to-left run glyph by glyph in visual order and then reverses the run's
// characters. A lam-alef ligature is one glyph whose text is two letters ("لا"), so after that
// reversal it would read "ال" ("التفاعالت" for "التفاعلات"). We therefore store each such glyph's
// text the other way round in the font's character map, appended as an incremental update of the
// file (the original bytes stay as they are), so the reader's engine reads "لا" in logical order.
import zlib from 'node:zlib';

// A glyph whose text is two or more Arabic letters: lam-alef in its forms, the word-ligature "الله".
const LIGATURE_TEXT = /<((?:06[0-9A-Fa-f]{2}){2,})>/g;
const reversed = (hex) => hex.match(/.{4}/g).reverse().join('');
// A presentation form (the word ligature ﷺ, an isolated lam-alef) is expanded by PDF.js to its
// letters before that same reversal; its map entry is given the letters already reversed.
const PRESENTATION = /<(F[BCDE][0-9A-Fa-f]{2})>/g;
const expandReversed = (hex) => {
  const text = String.fromCharCode(parseInt(hex, 16)).normalize('NFKC');
  if (text.length < 2) return hex;
  return [...text].reverse().map((c) => c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')).join('');
};

function objects(buf) {
  const s = buf.toString('latin1');
  const out = [];
  const re = /(\d+) 0 obj\s*<<((?:(?!endobj)[\s\S])*?)>>\s*stream\r?\n/g;
  let m;
  while ((m = re.exec(s))) {
    const start = m.index + m[0].length;
    const end = s.indexOf('endstream', start);
    out.push({ num: Number(m[1]), dict: m[2], data: buf.subarray(start, end) });
  }
  return out;
}

/** Returns the fixed file, or the same buffer when no character map needs it. */
export function fixLigatures(buf) {
  const s = buf.toString('latin1');
  const fixed = [];
  for (const o of objects(buf)) {
    if (!/FlateDecode/.test(o.dict)) continue;
    let text;
    try { text = zlib.inflateSync(o.data).toString('latin1'); } catch { try { text = zlib.inflateSync(o.data.subarray(0, o.data.length - 1)).toString('latin1'); } catch { continue; } }
    if (!text.includes('begincmap')) continue;
    const next = text.replace(LIGATURE_TEXT, (_, hex) => `<${reversed(hex)}>`)
      .replace(PRESENTATION, (m, hex) => (/^F[BCDE]/i.test(hex) && parseInt(hex, 16) >= 0xfb50 ? `<${expandReversed(hex)}>` : m));
    if (next !== text) fixed.push({ num: o.num, text: next });
  }
  if (!fixed.length) return buf;
  const prev = Number(/startxref\s+(\d+)\s+%%EOF\s*$/.exec(s)?.[1]);
  const trailer = s.slice(s.lastIndexOf('trailer'));
  const size = /\/Size\s+(\d+)/.exec(trailer)?.[1];
  const root = /\/Root\s+(\d+ \d+ R)/.exec(trailer)?.[1];
  const info = /\/Info\s+(\d+ \d+ R)/.exec(trailer)?.[1];
  const id = /\/ID\s*(\[[^\]]*\])/.exec(trailer)?.[1];
  if (!Number.isFinite(prev) || !size || !root) throw new Error('unexpected PDF trailer; cannot fix ligatures');
  const parts = [buf, Buffer.from('\n')];
  let offset = buf.length + 1;
  const xref = [];
  for (const f of fixed.sort((a, b) => a.num - b.num)) {
    const body = Buffer.from(f.text, 'latin1');
    const head = Buffer.from(`${f.num} 0 obj\n<</Length ${body.length}>>\nstream\n`, 'latin1');
    const tail = Buffer.from('\nendstream\nendobj\n', 'latin1');
    xref.push([f.num, offset]);
    parts.push(head, body, tail);
    offset += head.length + body.length + tail.length;
  }
  let table = 'xref\n';
  for (const [num, off] of xref) table += `${num} 1\n${String(off).padStart(10, '0')} 00000 n \n`;
  table += `trailer\n<</Size ${size} /Root ${root}${info ? ` /Info ${info}` : ''}${id ? ` /ID ${id}` : ''} /Prev ${prev}>>\nstartxref\n${offset}\n%%EOF\n`;
  parts.push(Buffer.from(table, 'latin1'));
  return Buffer.concat(parts);
}
