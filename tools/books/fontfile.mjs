// A TrueType font read far enough to tell its glyphs apart: each glyph's outline and advance as a
// short signature, and the character map. A PDF embeds a subset of a font with its glyphs
// renumbered; the signatures are what a subset glyph and the installed font's glyph share.
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

export function readFont(buf) {
  const tables = new Map();
  const n = buf.readUInt16BE(4);
  for (let i = 0; i < n; i++) {
    const at = 12 + 16 * i;
    tables.set(buf.toString('latin1', at, at + 4), { off: buf.readUInt32BE(at + 8), len: buf.readUInt32BE(at + 12) });
  }
  const t = (tag) => {
    const e = tables.get(tag);
    if (!e) throw new Error(`font has no ${tag} table`);
    return e;
  };
  const head = t('head').off;
  const upem = buf.readUInt16BE(head + 18);
  const longLoca = buf.readInt16BE(head + 50) === 1;
  const numGlyphs = buf.readUInt16BE(t('maxp').off + 4);
  const numMetrics = buf.readUInt16BE(t('hhea').off + 34);
  const hmtx = t('hmtx').off;
  const loca = t('loca').off;
  const glyf = t('glyf').off;
  const glyphRange = (gid) => {
    if (gid < 0 || gid >= numGlyphs) return null;
    const a = longLoca ? buf.readUInt32BE(loca + 4 * gid) : 2 * buf.readUInt16BE(loca + 2 * gid);
    const b = longLoca ? buf.readUInt32BE(loca + 4 * gid + 4) : 2 * buf.readUInt16BE(loca + 2 * gid + 2);
    return [glyf + a, glyf + b];
  };
  const advance = (gid) => buf.readUInt16BE(hmtx + 4 * Math.min(gid, numMetrics - 1));

  const outlines = new Map();
  /** The outline as text: points of a simple glyph, or its parts' outlines with their placement. */
  const outline = (gid, depth = 0) => {
    if (outlines.has(gid)) return outlines.get(gid);
    const r = glyphRange(gid);
    let out = '';
    if (r && r[1] > r[0] && depth < 8) {
      let p = r[0];
      const contours = buf.readInt16BE(p);
      p += 10;
      if (contours >= 0) {
        const ends = [];
        for (let i = 0; i < contours; i++) { ends.push(buf.readUInt16BE(p)); p += 2; }
        const points = contours ? ends[contours - 1] + 1 : 0;
        p += 2 + buf.readUInt16BE(p);
        const flags = [];
        while (flags.length < points) {
          const f = buf[p++];
          flags.push(f);
          if (f & 8) { let k = buf[p++]; while (k--) flags.push(f); }
        }
        const coords = (short, same) => {
          const v = [];
          let c = 0;
          for (const f of flags) {
            if (f & short) { const d = buf[p++]; c += f & same ? d : -d; } else if (!(f & same)) { c += buf.readInt16BE(p); p += 2; }
            v.push(c);
          }
          return v;
        };
        const xs = coords(2, 16);
        const ys = coords(4, 32);
        out = `s${ends.join(',')};${flags.map((f, i) => `${f & 1}${xs[i]},${ys[i]}`).join(' ')}`;
      } else {
        let more = true;
        const parts = [];
        while (more) {
          const f = buf.readUInt16BE(p);
          const part = buf.readUInt16BE(p + 2);
          p += 4;
          const words = f & 1;
          const args = words ? [buf.readInt16BE(p), buf.readInt16BE(p + 2)] : [buf.readInt8(p), buf.readInt8(p + 1)];
          p += words ? 4 : 2;
          const n2 = f & 8 ? 1 : f & 0x40 ? 2 : f & 0x80 ? 4 : 0;
          const m = [];
          for (let i = 0; i < n2; i++) { m.push(buf.readInt16BE(p)); p += 2; }
          parts.push(`(${outline(part, depth + 1)})${f & 2}${args}/${m}`);
          more = Boolean(f & 0x20);
        }
        out = `c${parts.join('')}`;
      }
    }
    outlines.set(gid, out);
    return out;
  };

  const sigs = new Map();
  /** '' for a glyph that draws nothing; else a hash of its outline and its advance. */
  const signature = (gid) => {
    if (!sigs.has(gid)) {
      const o = outline(gid);
      sigs.set(gid, o ? `${crypto.createHash('sha1').update(o).digest('hex').slice(0, 12)}+${advance(gid)}` : '');
    }
    return sigs.get(gid);
  };

  /** Code → glyph through the font's own map (for a PDF's simple TrueType font: its codes). */
  let cmapCache = null;
  const glyphOfCode = (c) => {
    cmapCache ??= readCmaps(buf, tables.get('cmap')?.off);
    for (const m of cmapCache) {
      const g = m.get(c) ?? m.get(0xf000 + c);
      if (g) return g;
    }
    return 0;
  };
  return { upem, numGlyphs, advance, signature, glyphOfCode };
}

function readCmaps(buf, off) {
  if (off === undefined) return [];
  const n = buf.readUInt16BE(off + 2);
  const maps = [];
  for (let i = 0; i < n; i++) {
    const sub = off + buf.readUInt32BE(off + 4 + 8 * i + 4);
    const format = buf.readUInt16BE(sub);
    const m = new Map();
    if (format === 0) {
      for (let c = 0; c < 256; c++) if (buf[sub + 6 + c]) m.set(c, buf[sub + 6 + c]);
    } else if (format === 4) {
      const segs = buf.readUInt16BE(sub + 6) / 2;
      const ends = sub + 14;
      const starts = ends + 2 * segs + 2;
      const deltas = starts + 2 * segs;
      const ranges = deltas + 2 * segs;
      for (let s = 0; s < segs; s++) {
        const end = buf.readUInt16BE(ends + 2 * s);
        const start = buf.readUInt16BE(starts + 2 * s);
        const delta = buf.readUInt16BE(deltas + 2 * s);
        const ro = buf.readUInt16BE(ranges + 2 * s);
        for (let c = start; c <= end && c !== 0xffff; c++) {
          let g;
          if (!ro) g = (c + delta) & 0xffff;
          else {
            g = buf.readUInt16BE(ranges + 2 * s + ro + 2 * (c - start));
            if (g) g = (g + delta) & 0xffff;
          }
          if (g) m.set(c, g);
        }
      }
    } else if (format === 6) {
      const first = buf.readUInt16BE(sub + 6);
      const count = buf.readUInt16BE(sub + 8);
      for (let k = 0; k < count; k++) { const g = buf.readUInt16BE(sub + 10 + 2 * k); if (g) m.set(first + k, g); }
    }
    maps.push(m);
  }
  return maps;
}

let installed = null;
/** The installed font file for a PostScript name ("NotoSansArabic-Regular"), through fontconfig. */
export function installedFont(psName) {
  if (!installed) {
    installed = new Map();
    const list = execFileSync('fc-list', ['--format', '%{postscriptname}\t%{file}\n'], { encoding: 'utf8' });
    for (const line of list.split('\n')) {
      const [name, file] = line.split('\t');
      if (name && file && /\.[ot]tf$/i.test(file) && !installed.has(name)) installed.set(name, file);
    }
  }
  return installed.get(psName) || null;
}

const opened = new Map();
export function openFont(file) {
  if (!opened.has(file)) opened.set(file, readFont(fs.readFileSync(file)));
  return opened.get(file);
}
