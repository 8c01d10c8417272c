// What a PDF page draws, glyph by glyph: which installed font and glyph (by outline signature),
// where (baseline, left edge, advance, size, in points from the page's bottom-left) and the text
// the font's character map gives it. Reads the simple TrueType fonts LibreOffice writes, through
// the page's content stream and the forms it calls.
import { installedFont, openFont, readFont } from './fontfile.mjs';
import { inflate, parseCmap, readObjects } from './textmap.mjs';

const refNum = (s) => Number(/^(\d+)\s+0\s+R/.exec(s.trim())?.[1]) || null;

/** The value after /key in a dictionary: a reference, a nested dictionary, an array or a token. */
function valueOf(dict, key) {
  const m = new RegExp(`/${key}(?![A-Za-z0-9])\\s*`).exec(dict);
  if (!m) return null;
  const rest = dict.slice(m.index + m[0].length);
  const r = /^\d+\s+0\s+R/.exec(rest);
  if (r) return r[0];
  const open = rest[0] === '<' && rest[1] === '<' ? ['<<', '>>'] : rest[0] === '[' ? ['[', ']'] : null;
  if (!open) return /^[^\s/<>[\]()]+|^\/[^\s/<>[\]()]+/.exec(rest)?.[0] ?? null;
  let depth = 0;
  for (let i = 0; i < rest.length; i++) {
    if (rest.startsWith(open[0], i)) { depth++; i += open[0].length - 1; } else if (rest.startsWith(open[1], i)) {
      depth--;
      i += open[1].length - 1;
      if (!depth) return rest.slice(0, i + 1);
    }
  }
  return null;
}

/** Names to references in a dictionary like << /F1 5 0 R /F2 7 0 R >>. */
const namesIn = (dict) => new Map([...(dict || '').matchAll(/\/([^\s/<>[\]()]+)\s+(\d+)\s+0\s+R/g)].map((m) => [m[1], Number(m[2])]));

// Content stream tokens: numbers, names, strings, arrays' brackets, dictionaries and operators.
function* tokens(s) {
  const n = s.length;
  let i = 0;
  while (i < n) {
    const c = s[i];
    if (/\s/.test(c)) { i++; continue; }
    if (c === '%') { while (i < n && s[i] !== '\n' && s[i] !== '\r') i++; continue; }
    if (c === '(') {
      let depth = 1;
      let out = '';
      i++;
      while (i < n && depth) {
        const ch = s[i++];
        if (ch === '\\') {
          const e = s[i++];
          const map = { n: '\n', r: '\r', t: '\t', b: '\b', f: '\f' };
          if (map[e]) out += map[e];
          else if (/[0-7]/.test(e)) {
            let oct = e;
            while (oct.length < 3 && /[0-7]/.test(s[i])) oct += s[i++];
            out += String.fromCharCode(parseInt(oct, 8) & 255);
          } else if (e !== '\n' && e !== '\r') out += e;
        } else if (ch === '(') { depth++; out += ch; } else if (ch === ')') { depth--; if (depth) out += ch; } else out += ch;
      }
      yield { str: out };
    } else if (c === '<' && s[i + 1] === '<') {
      let depth = 0;
      const from = i;
      while (i < n) {
        if (s[i] === '<' && s[i + 1] === '<') { depth++; i += 2; } else if (s[i] === '>' && s[i + 1] === '>') { depth--; i += 2; if (!depth) break; } else i++;
      }
      yield { dict: s.slice(from, i) };
    } else if (c === '<') {
      const end = s.indexOf('>', i);
      const hex = s.slice(i + 1, end).replace(/\s+/g, '');
      const padded = hex.length % 2 ? `${hex}0` : hex;
      yield { str: String.fromCharCode(...(padded.match(/../g) || []).map((h) => parseInt(h, 16))) };
      i = end + 1;
    } else if (c === '[' || c === ']') { yield { op: c }; i++; } else if (c === '/') {
      let j = i + 1;
      while (j < n && !/[\s/<>[\]()%{}]/.test(s[j])) j++;
      yield { name: s.slice(i + 1, j) };
      i = j;
    } else {
      let j = i;
      while (j < n && !/[\s/<>[\]()%{}]/.test(s[j])) j++;
      if (j === i) j++;
      const word = s.slice(i, j);
      i = j;
      if (/^[+-]?(\d+\.?\d*|\.\d+)$/.test(word)) yield { num: Number(word) }; else yield { op: word };
    }
  }
}

const mul = (a, b) => [
  a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3],
  a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3],
  a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5],
];
const ID = [1, 0, 0, 1, 0, 0];
const OPEN = Symbol('[');

/** A PDF file opened for reading its pages' glyphs. */
export function openDrawing(buf) {
  const objects = readObjects(buf);
  const text = buf.toString('latin1');
  const trailer = text.slice(text.lastIndexOf('trailer'));
  const root = objects.get(Number(/\/Root\s+(\d+)\s+0\s+R/.exec(trailer)?.[1]));
  if (!root) throw new Error('PDF has no document catalogue');
  const deref = (v) => {
    const n = v && refNum(v);
    return n ? objects.get(n)?.dict ?? null : v;
  };
  const streamOf = (num) => {
    const o = objects.get(num);
    return o?.data ? inflate(o) : null;
  };

  // Pages in order, each with its inherited resources.
  const pages = [];
  const walk = (num, inherited) => {
    const o = objects.get(num);
    if (!o) return;
    const res = valueOf(o.dict, 'Resources') ?? inherited;
    if (/\/Type\s*\/Pages/.test(o.dict)) {
      for (const k of (valueOf(o.dict, 'Kids') || '').matchAll(/(\d+)\s+0\s+R/g)) walk(Number(k[1]), res);
    } else pages.push({ num, dict: o.dict, res });
  };
  walk(Number(refNum(valueOf(root.dict, 'Pages'))), null);

  const fonts = new Map();
  /** A font object: its installed file, its codes' widths, glyph signatures and texts. */
  const fontOf = (num) => {
    if (fonts.has(num)) return fonts.get(num);
    const d = objects.get(num)?.dict || '';
    const base = (valueOf(d, 'BaseFont') || '').replace(/^\//, '');
    const ps = base.replace(/^[A-Z]{6}\+/, '');
    const first = Number(valueOf(d, 'FirstChar') || 0);
    const widths = (deref(valueOf(d, 'Widths')) || '').replace(/[[\]]/g, ' ').trim().split(/\s+/).filter(Boolean).map(Number);
    const desc = deref(valueOf(d, 'FontDescriptor')) || '';
    const fileNum = refNum(valueOf(desc, 'FontFile2') || '');
    const sub = fileNum ? readFont(Buffer.from(streamOf(fileNum), 'latin1')) : null;
    const toU = refNum(valueOf(d, 'ToUnicode') || '');
    const map = toU ? parseCmap(streamOf(toU)).map : new Map();
    const file = installedFont(ps);
    const f = {
      ps, file, font: file ? openFont(file) : null,
      width: (c) => widths[c - first] ?? 0,
      sig: (c) => (sub ? sub.signature(sub.glyphOfCode(c)) : `?${c}`),
      text: (c) => map.get(c) ?? '',
    };
    if (!/\/Subtype\s*\/TrueType/.test(d)) throw new Error(`${base}: only simple TrueType fonts are read`);
    fonts.set(num, f);
    return f;
  };

  /** Every glyph a content stream draws, with the forms it calls. */
  const draw = (content, res, ctm0, out, depth = 0) => {
    const resDict = deref(res) || '';
    const fontNames = namesIn(deref(valueOf(resDict, 'Font')));
    const forms = namesIn(deref(valueOf(resDict, 'XObject')));
    let ctm = ctm0;
    const stack = [];
    let tm = ID;
    let tlm = ID;
    let tc = 0;
    let tw = 0;
    let th = 1;
    let tl = 0;
    let rise = 0;
    let font = null;
    let size = 0;
    let args = [];
    const show = (str) => {
      for (let k = 0; k < str.length; k++) {
        const c = str.charCodeAt(k);
        const w = font ? font.width(c) : 0;
        const m = mul([size * th, 0, 0, size, 0, rise], mul(tm, ctm));
        const scale = Math.hypot(m[0], m[1]) / (size * th || 1);
        const adv = ((w / 1000) * size + tc + (c === 32 ? tw : 0)) * th;
        if (font) {
          out.push({
            ps: font.ps, file: font.file, sig: font.sig(c), text: font.text(c),
            x: m[4], y: m[5], adv: adv * Math.hypot(tm[0], tm[1]) * Math.hypot(ctm[0], ctm[1]), size: size * scale,
          });
        }
        tm = mul([1, 0, 0, 1, adv, 0], tm);
      }
    };
    for (const t of tokens(content)) {
      if (t.op === undefined || t.op === '[' || t.op === ']') {
        if (t.op === '[') args.push(OPEN);
        else if (t.op === ']') {
          const at = args.lastIndexOf(OPEN);
          args = [...args.slice(0, at), args.slice(at + 1)];
        } else args.push(t.num ?? t.str ?? (t.name !== undefined ? { name: t.name } : t.dict));
        continue;
      }
      const a = args;
      args = [];
      switch (t.op) {
        case 'q': stack.push(ctm); break;
        case 'Q': ctm = stack.pop() || ctm0; break;
        case 'cm': ctm = mul(a.slice(0, 6), ctm); break;
        case 'BT': tm = ID; tlm = ID; break;
        case 'Tc': [tc] = a; break;
        case 'Tw': [tw] = a; break;
        case 'Tz': th = a[0] / 100; break;
        case 'TL': [tl] = a; break;
        case 'Ts': [rise] = a; break;
        case 'Tf': font = fontNames.has(a[0].name) ? fontOf(fontNames.get(a[0].name)) : null; [, size] = a; break;
        case 'Td': tlm = mul([1, 0, 0, 1, a[0], a[1]], tlm); tm = tlm; break;
        case 'TD': tl = -a[1]; tlm = mul([1, 0, 0, 1, a[0], a[1]], tlm); tm = tlm; break;
        case 'Tm': tlm = a.slice(0, 6); tm = tlm; break;
        case 'T*': tlm = mul([1, 0, 0, 1, 0, -tl], tlm); tm = tlm; break;
        case 'Tj': show(a[0]); break;
        case "'": tlm = mul([1, 0, 0, 1, 0, -tl], tlm); tm = tlm; show(a[0]); break;
        case '"': [tw, tc] = a; tlm = mul([1, 0, 0, 1, 0, -tl], tlm); tm = tlm; show(a[2]); break;
        case 'TJ':
          for (const e of a[0]) {
            if (typeof e === 'number') tm = mul([1, 0, 0, 1, (-e / 1000) * size * th, 0], tm); else show(e);
          }
          break;
        case 'Do': {
          const num = forms.get(a[0].name);
          const o = num && objects.get(num);
          if (o && /\/Subtype\s*\/Form/.test(o.dict) && depth < 8) {
            const matrix = (valueOf(o.dict, 'Matrix') || '[1 0 0 1 0 0]').replace(/[[\]]/g, ' ').trim().split(/\s+/).map(Number);
            draw(inflate(o), valueOf(o.dict, 'Resources') ?? res, mul(matrix, ctm), out, depth + 1);
          }
          break;
        }
        default: break;
      }
    }
    return out;
  };

  return {
    pages: pages.length,
    /** The glyphs of page n (1-based), in drawing order. */
    glyphs(n) {
      const p = pages[n - 1];
      const contents = valueOf(p.dict, 'Contents') || '';
      const nums = [...contents.matchAll(/(\d+)\s+0\s+R/g)].map((m) => Number(m[1]));
      const stream = nums.map((k) => streamOf(k) || '').join('\n');
      return draw(stream, p.res, ID, []);
    },
  };
}
