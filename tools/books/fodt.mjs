// Typesets a book model (source.mjs) as one flat OpenDocument text file, which LibreOffice turns
// into the PDF. LibreOffice is used because its PDF text layer reads back through PDF.js as
// logical-order Arabic with ordinary letters. The Arabic face is Noto Sans Arabic: its lam-alef is
// one glyph in every position, so "لا" reads back as two letters in order, without a stray space,
// and prints as the ligature. (Debian's Noto Kufi Arabic has the ligature only after a joining
// letter: a word-initial "لا", as in "لا" or "الأولى", prints as lam and alef apart.)
import fs from 'node:fs';
import path from 'node:path';
import { digitsOf, numberIn, printedMeta, printedRuns } from './source.mjs';

const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const ARABIC_FONT = 'Noto Sans Arabic';
const LATIN_FONT = 'Noto Sans';
// Noto Sans has no negated signs ("≠", "∉"); the shaper would build them from "=" and an overlaid
// slash, which prints badly and leaves the "=" glyph standing for two texts. They are drawn from
// the math face, which has them whole.
const MATH_FONT = 'Noto Sans Math';
const INK = '#1d3557';
const ACCENT = '#1f6f8b';

/** Page geometry in centimetres: a school book's proportions with generous margins. */
export const PAGE = { width: 19, height: 26, top: 2.2, bottom: 1.6, side: 2.2 };
const TEXT_WIDTH = PAGE.width - 2 * PAGE.side;

// Body text and its leading. Noto Sans Arabic's line metrics are very tall (room for stacked
// marks), so a proportional line height would set lines some 2.2 em apart: every style gives its
// leading as a fixed height instead, about one and a half times its size.
export const BODY_PT = 12.5;
const lead = (pt, k = 1.5) => `${(Math.round(pt * k * 2) / 2).toFixed(1)}pt`;

function textProps(size, { bold = false, color = null, extra = '' } = {}) {
  const w = bold ? ' fo:font-weight="bold" style:font-weight-complex="bold"' : '';
  const c = color ? ` fo:color="${color}"` : '';
  return `<style:text-properties fo:font-size="${size}pt" style:font-size-complex="${size}pt"${w}${c}${extra}/>`;
}

function paraStyle(name, parent, para, text, extraAttrs = '') {
  return `<style:style style:name="${name}" style:family="paragraph"${parent ? ` style:parent-style-name="${parent}"` : ''}${extraAttrs}>`
    + `<style:paragraph-properties ${para}/>${text || ''}</style:style>`;
}

function styles(dir) {
  const rtl = dir !== 'ltr';
  const wm = rtl ? 'rl-tb' : 'lr-tb';
  // LibreOffice takes "start" as the left edge even in a right-to-left paragraph.
  const align = rtl ? 'right' : 'left';
  const lang = rtl ? 'fo:language="ar" fo:country="IQ"' : 'fo:language="en" fo:country="GB"';
  return `
<office:font-face-decls>
<style:font-face style:name="Arabic" svg:font-family="'${ARABIC_FONT}'"/>
<style:font-face style:name="Latin" svg:font-family="'${LATIN_FONT}'"/>
<style:font-face style:name="Math" svg:font-family="'${MATH_FONT}'"/>
</office:font-face-decls>
<office:styles>
<style:default-style style:family="paragraph">
<style:paragraph-properties style:writing-mode="${wm}" fo:text-align="${align}" fo:hyphenation-ladder-count="no-limit"/>
<style:text-properties style:font-name="${rtl ? 'Latin' : 'Arabic'}" style:font-name-complex="Arabic" style:font-name-asian="Latin" fo:font-size="${BODY_PT}pt" style:font-size-complex="${BODY_PT}pt" ${lang} style:language-complex="ar" style:country-complex="IQ" fo:color="#222222" fo:hyphenate="false"/>
</style:default-style>
<style:default-style style:family="table"><style:table-properties table:border-model="collapsing"/></style:default-style>
${paraStyle('Standard', '', `style:writing-mode="${wm}" fo:text-align="${align}" fo:line-height="${lead(BODY_PT)}" fo:margin-bottom="0.16cm" fo:orphans="2" fo:widows="2"`, '')}
${paraStyle('Body', 'Standard', `style:writing-mode="${wm}"`, '')}
${paraStyle('BodyNext', 'Body', 'fo:keep-with-next="always"', '')}
${paraStyle('Heading_20_1', 'Standard', `style:writing-mode="${wm}" fo:text-align="center" fo:margin-top="0.9cm" fo:margin-bottom="0.6cm" fo:line-height="${lead(21, 1.4)}" fo:keep-with-next="always"`, textProps(21, { bold: true, color: INK }), ' style:display-name="Heading 1" style:default-outline-level="1"')}
${paraStyle('Heading_20_2', 'Standard', `style:writing-mode="${wm}" fo:margin-top="0.4cm" fo:margin-bottom="0.18cm" fo:line-height="${lead(15.5, 1.4)}" fo:keep-with-next="always"`, textProps(15.5, { bold: true, color: ACCENT }), ' style:display-name="Heading 2" style:default-outline-level="2"')}
${paraStyle('Sub', 'Standard', `style:writing-mode="${wm}" fo:margin-top="0.22cm" fo:margin-bottom="0.08cm" fo:line-height="${lead(13.5, 1.45)}" fo:keep-with-next="always"`, textProps(13.5, { bold: true, color: INK }))}
${paraStyle('ChapterName', 'Standard', `style:writing-mode="${wm}" fo:text-align="center" fo:margin-top="2cm" fo:margin-bottom="0.2cm" fo:line-height="${lead(15)}" fo:keep-with-next="always"`, textProps(15, { color: ACCENT }))}
${paraStyle('Formula', 'Standard', `style:writing-mode="lr-tb" fo:text-align="center" fo:margin-top="0.1cm" fo:margin-bottom="0.22cm" fo:line-height="${lead(BODY_PT, 1.6)}" fo:keep-together="always"`, textProps(BODY_PT))}
${paraStyle('Item', 'Standard', `style:writing-mode="${wm}" fo:margin-left="0.7cm" fo:text-indent="-0.5cm" fo:margin-bottom="0.07cm"`, '')}
${paraStyle('Note', 'Standard', `style:writing-mode="${wm}" fo:background-color="#eaf3f8" fo:border="0.6pt solid ${ACCENT}" fo:padding="0.2cm" fo:margin-top="0.15cm" fo:margin-bottom="0.26cm"`, '')}
${paraStyle('FigureBox', 'Standard', 'fo:text-align="center" fo:line-height="100%" fo:margin-top="0.2cm" fo:margin-bottom="0.05cm" fo:keep-with-next="always"', '')}
${paraStyle('Caption', 'Standard', `style:writing-mode="${wm}" fo:text-align="center" fo:margin-bottom="0.3cm" fo:line-height="${lead(10.5)}"`, textProps(10.5, { color: '#555555' }))}
${paraStyle('Cell', 'Standard', `style:writing-mode="${wm}" fo:text-align="center" fo:margin-bottom="0cm" fo:line-height="${lead(11, 1.4)}"`, textProps(11))}
${paraStyle('CellHead', 'Cell', `style:writing-mode="${wm}"`, textProps(11, { bold: true }))}
${paraStyle('Header', 'Standard', `style:writing-mode="${wm}" fo:text-align="center" fo:margin-bottom="0cm" fo:line-height="${lead(9.5)}"`, textProps(9.5, { color: '#777777' }))}
${paraStyle('Footer', 'Standard', `style:writing-mode="${wm}" fo:text-align="center" fo:margin-bottom="0cm" fo:line-height="${lead(10.5)}"`, textProps(10.5, { color: '#444444' }))}
${paraStyle('FrontTitle', 'Standard', `style:writing-mode="${wm}" fo:text-align="center" fo:margin-top="0.6cm" fo:margin-bottom="0.6cm" fo:line-height="${lead(20, 1.4)}"`, textProps(20, { bold: true, color: INK }))}
${paraStyle('FrontLine', 'Standard', `style:writing-mode="${wm}" fo:text-align="center" fo:margin-bottom="0.1cm" fo:line-height="${lead(13)}"`, textProps(13))}
${paraStyle('CoverLine', 'Standard', `style:writing-mode="${wm}" fo:text-align="center" fo:margin-bottom="0.1cm" fo:line-height="${lead(14)}"`, textProps(14, { color: '#ffffff' }))}
${paraStyle('CoverTitle', 'Standard', `style:writing-mode="${wm}" fo:text-align="center" fo:margin-top="5cm" fo:margin-bottom="0.5cm" fo:line-height="130%"`, textProps(38, { bold: true, color: '#ffffff' }))}
${paraStyle('CoverSub', 'Standard', `style:writing-mode="${wm}" fo:text-align="center" fo:margin-bottom="0.3cm" fo:line-height="${lead(18, 1.4)}"`, textProps(18, { color: '#ffffff' }))}
${paraStyle('TocChapter', 'Standard', `style:writing-mode="${wm}" fo:margin-bottom="0cm" fo:margin-top="0.08cm" fo:line-height="${lead(12.5, 1.4)}"`, textProps(12.5, { bold: true, color: INK }))}
${paraStyle('TocLesson', 'Standard', `style:writing-mode="${wm}" fo:margin-left="0.6cm" fo:margin-bottom="0cm" fo:line-height="${lead(11.5, 1.4)}"`, textProps(11.5))}
${paraStyle('TocPage', 'Standard', `style:writing-mode="${wm}" fo:text-align="center" fo:margin-bottom="0cm" fo:line-height="${lead(11.5, 1.4)}"`, textProps(11.5))}
</office:styles>`;
}

// Column widths are set here: left to itself LibreOffice gives the column with the longest text
// nearly all the width and breaks words inside the narrow ones ("المنخفضة" as "المنخفض" and
// "ة"). Each column gets room for its longest word, and the rest of the width goes by the amount
// of text in each column.
const TABLE_WIDTH = TEXT_WIDTH * 0.9;
const CHAR_CM = 0.22; // a generous average advance at the cells' 11 pt
const CELL_PAD_CM = 0.5;
let columnSets = [];
export function columnWidths(rows) {
  const n = Math.max(...rows.map((r) => r.length));
  const texts = Array.from({ length: n }, (_, j) => rows.map((r) => (r[j] || []).map((x) => x.t).join('')));
  const longest = texts.map((col) => Math.max(1, ...col.flatMap((t) => t.split(/\s+/).map((w) => [...w].length))));
  const amount = texts.map((col) => col.reduce((a, t) => a + [...t].length, 0) + 1);
  const least = longest.map((l) => l * CHAR_CM + CELL_PAD_CM);
  const spare = TABLE_WIDTH - least.reduce((a, b) => a + b, 0);
  if (spare <= 0) return least.map((w) => (w * TABLE_WIDTH) / (TABLE_WIDTH - spare));
  const total = amount.reduce((a, b) => a + b, 0);
  return least.map((w, j) => w + (spare * amount[j]) / total);
}
const columnStyles = () => columnSets.map((ws, t) => ws.map((w, j) => `<style:style style:name="Tc${t}_${j}" style:family="table-column"><style:table-column-properties style:column-width="${w.toFixed(3)}cm"/></style:style>`).join('\n')).join('\n');

// Character styles for every mix of bold, lowered or raised, and the Latin face ("l": a stretch
// with small figures, which the Arabic face lacks; left to the script rules the digits before
// them would take the Arabic face and the small figures some other font).
const textStyleName = (r) => `T_${r.latin ? 'l' : ''}${r.b ? 'b' : ''}${r.sub ? 'sub' : r.sup ? 'sup' : ''}`;
function textStyles() {
  const out = [];
  for (const latin of [false, true]) for (const b of [false, true]) for (const pos of ['', 'sub', 'sup']) {
    const name = textStyleName({ latin, b, sub: pos === 'sub', sup: pos === 'sup' });
    if (name === 'T_') continue;
    const props = (latin ? ' style:font-name="Latin" style:font-name-complex="Latin"' : '')
      + (b ? ' fo:font-weight="bold" style:font-weight-complex="bold"' : '')
      + (pos ? ` style:text-position="${pos === 'sub' ? 'sub' : 'super'} 60%"` : '');
    out.push(`<style:style style:name="${name}" style:family="text"><style:text-properties${props}/></style:style>`);
  }
  return out.join('\n');
}

function automatic(dir, chapters) {
  const rtl = dir !== 'ltr';
  const wm = rtl ? 'rl-tb' : 'lr-tb';
  const pageLayout = (name, extra = '', footer = true, header = false) => `<style:page-layout style:name="${name}">`
    + `<style:page-layout-properties fo:page-width="${PAGE.width}cm" fo:page-height="${PAGE.height}cm" fo:margin-top="${header ? PAGE.top - 1 : PAGE.top}cm" fo:margin-bottom="${footer ? PAGE.bottom - 0.6 : PAGE.bottom}cm" fo:margin-left="${PAGE.side}cm" fo:margin-right="${PAGE.side}cm" style:writing-mode="${wm}"${extra}/>`
    + (header ? '<style:header-style><style:header-footer-properties fo:min-height="0.6cm" fo:margin-bottom="0.4cm" fo:border-bottom="0.5pt solid #bbbbbb" fo:padding-bottom="0.1cm"/></style:header-style>' : '')
    + (footer ? '<style:footer-style><style:header-footer-properties fo:min-height="0.6cm" fo:margin-top="0.4cm"/></style:footer-style>' : '')
    + '</style:page-layout>';
  const breakStyles = ['Body', 'BodyNext', 'Heading_20_2', 'Sub', 'Formula', 'Item', 'Note', 'FigureBox', 'Caption', 'FrontTitle', 'TocChapter']
    .map((s) => paraStyle(`PB_${s}`, s, 'fo:break-before="page"', '')).join('\n');
  const chapterStarts = chapters.map((c, i) => paraStyle(`CH${i + 1}`, 'Heading_20_1', i === 0 ? 'style:page-number="1"' : 'style:page-number="auto"', '', ` style:master-page-name="Ch${i + 1}"`)).join('\n');
  return `<office:automatic-styles>
<style:style style:name="T_sign" style:family="text"><style:text-properties style:font-name="Math" style:font-name-complex="Math" style:font-name-asian="Math"/></style:style>
${textStyles()}
<style:style style:name="Tbl" style:family="table"><style:table-properties style:width="${TABLE_WIDTH.toFixed(2)}cm" table:align="center" style:writing-mode="${wm}" fo:margin-top="0.2cm" fo:margin-bottom="0.4cm"/></style:style>
${columnStyles()}
<style:style style:name="TblToc" style:family="table"><style:table-properties style:width="${TEXT_WIDTH}cm" table:align="center" style:writing-mode="${wm}"/></style:style>
<style:style style:name="TocWide" style:family="table-column"><style:table-column-properties style:column-width="${(TEXT_WIDTH - 2).toFixed(2)}cm"/></style:style>
<style:style style:name="TocNarrow" style:family="table-column"><style:table-column-properties style:column-width="2cm"/></style:style>
<style:style style:name="Cell" style:family="table-cell"><style:table-cell-properties fo:padding="0.12cm" fo:border="0.5pt solid #8aa9bd"/></style:style>
<style:style style:name="CellHead" style:family="table-cell"><style:table-cell-properties fo:padding="0.12cm" fo:border="0.5pt solid #8aa9bd" fo:background-color="#dcebf3"/></style:style>
<style:style style:name="TocCell" style:family="table-cell"><style:table-cell-properties fo:padding="0.06cm" fo:border-bottom="0.3pt dotted #9bb0bd"/></style:style>
<style:style style:name="FrameFig" style:family="graphic"><style:graphic-properties style:vertical-pos="top" style:vertical-rel="baseline" fo:border="none" style:wrap="none"/></style:style>
<style:style style:name="StartCover" style:family="paragraph" style:parent-style-name="CoverLine" style:master-page-name="Cover"><style:paragraph-properties fo:margin-top="1.5cm"/></style:style>
<style:style style:name="StartFront" style:family="paragraph" style:parent-style-name="FrontLine" style:master-page-name="Front"><style:paragraph-properties fo:margin-top="2cm"/></style:style>
${breakStyles}
${chapterStarts}
${pageLayout('pmCover', ' fo:background-color="#1f5d8c"', false)}
${pageLayout('pmFront', '', false)}
${pageLayout('pmMain', '', true, true)}
</office:automatic-styles>`;
}

function masters(chapters, kind) {
  const numFormat = kind === 'arabic' ? '١, ٢, ٣, ...' : '1';
  const ch = chapters.map((c, i) => `<style:master-page style:name="Ch${i + 1}" style:page-layout-name="pmMain">`
    + `<style:header><text:p text:style-name="Header">${esc(chapterHeading(c))}</text:p></style:header>`
    + `<style:footer><text:p text:style-name="Footer"><text:page-number style:num-format="${numFormat}" text:select-page="current"/></text:p></style:footer>`
    + '</style:master-page>').join('\n');
  return `<office:master-styles>
<style:master-page style:name="Standard" style:page-layout-name="pmFront"/>
<style:master-page style:name="Cover" style:page-layout-name="pmCover"/>
<style:master-page style:name="Front" style:page-layout-name="pmFront"/>
${ch}
</office:master-styles>`;
}

/** "الفصل الأول: الثرموداينمك"; the chapter title is the bookmark the reader's outline shows. */
export function chapterHeading(c) {
  return c.title && c.title !== c.name ? `${c.name}: ${c.title}` : c.name;
}

// A Latin or numeric stretch inside Arabic text ("100 °C", "H2O(l)", "kJ/mol") is wrapped in a
// left-to-right isolate, so it prints as one left-to-right run ("100 °C", not "C° 100").
// A root sign opens such a stretch too: left to the bidirectional rules, "√2" after Arabic prints
// as "2√" (the sign is neutral and takes the paragraph's direction, the digits do not).
// Signs of mathematics and arrows (U+2190–U+22FF: ∈ ≈ ≤ ∞ ...) belong to the stretch as well.
// Small figures, and the combining marks of a letter such as "x̄" (the mean).
const SMALL = '\u00b2\u00b3\u00b9\u2070-\u209f';
const MARKS = '\u0300-\u036f';
const SMALL_CHAR = new RegExp(`[${SMALL}]`);
const LTR_RUN = new RegExp(`[A-Za-z0-9\u0370-\u03ff°([{|½√∛∜+−∞${SMALL}][${MARKS}A-Za-z0-9\u0370-\u03ff°()[\\]{}|<>=+\\-−–×÷/.,·:%±½¼¾′″\u2190-\u22ff ${SMALL}]*[${MARKS}A-Za-z0-9\u0370-\u03ff°)\\]}|%+−′″∞${SMALL}]`, 'g');
const LRI = '\u2066';
const PDI = '\u2069';

// A bracket whose partner lies outside the stretch ("(كربونات الكالسيوم CaCO3)") belongs to the
// Arabic text around it: inside the isolate it would print unmirrored on the wrong side.
const PARTNER = { '(': ')', '[': ']', '{': '}', ')': '(', ']': '[', '}': '{' };
const count = (s, c) => s.split(c).length - 1;
function balanced(from, run) {
  while (/^[([{]/.test(run) && count(run, run[0]) > count(run, PARTNER[run[0]])) { run = run.slice(1); from++; }
  while (/[)\]}]$/.test(run) && count(run, run.at(-1)) > count(run, PARTNER[run.at(-1)])) run = run.slice(0, -1);
  return { from, run };
}

export function isolateLtr(runs) {
  const text = runs.map((r) => r.t).join('');
  const marks = new Map();
  for (const m of text.matchAll(LTR_RUN)) {
    const { from, run } = balanced(m.index, m[0]);
    // A bare number ("1869", "0.25") needs no isolate; anything more does: left to the
    // bidirectional rules, a number after Arabic letters is an Arabic number, whose sign or
    // separator takes the Arabic side ("−286" prints as "286−", "1-2" as "2-1", "10^−7" with the
    // exponent on the left).
    if (!run || /^[0-9.,]+$/.test(run)) continue;
    marks.set(from, (marks.get(from) || '') + LRI);
    const end = from + run.length;
    marks.set(end, PDI + (marks.get(end) || ''));
  }
  if (!marks.size) return runs;
  const out = [];
  let at = 0;
  runs.forEach((r, i) => {
    let t = '';
    for (let k = 0; k < r.t.length; k++) { t += marks.get(at + k) || ''; t += r.t[k]; }
    at += r.t.length;
    if (i === runs.length - 1) t += marks.get(at) || '';
    out.push({ ...r, t });
  });
  // A mark that falls between two runs belongs to the run after it; move closing marks left.
  for (let i = 1; i < out.length; i++) {
    while (out[i].t.startsWith(PDI)) { out[i - 1] = { ...out[i - 1], t: out[i - 1].t + PDI }; out[i] = { ...out[i], t: out[i].t.slice(1) }; }
  }
  return out;
}

// A sign made of another sign and a combining overlay (≠ is = with U+0338).
const BUILT_SIGN = /[\u2190-\u22ff\u27c0-\u27ff\u2900-\u2aff]/gu;
export const wrapSigns = (text) => text.replace(BUILT_SIGN, (c) => (c.normalize('NFD') === c ? c : `<text:span text:style-name="T_sign">${c}</text:span>`));

// A numbered name ("3-مثيل-1-بيوتانول") is one word: no line ends after a hyphen that follows a
// figure. A word joiner (U+2060, drawn as nothing, read as nothing) says so. (Inside a left-to-right
// stretch it would not help: LibreOffice then cuts the stretch between any two letters.)
export const joinNumbered = (t) => t.replace(/([0-9\u0660-\u0669])-(?=\p{L})/gu, '$1-\u2060');

/** Runs cut where a stretch holding small figures begins and ends, the stretch marked `latin`. */
export function latinSmall(runs, rtl) {
  const chars = [...runs.map((r) => r.t).join('')];
  const inside = new Array(chars.length).fill(false);
  if (!rtl) chars.forEach((c, i) => { inside[i] = SMALL_CHAR.test(c); });
  for (let i = 0; rtl && i < chars.length; i++) {
    if (chars[i] !== LRI) continue;
    let j = i + 1;
    while (j < chars.length && chars[j] !== PDI) j++;
    if (chars.slice(i, j).some((c) => SMALL_CHAR.test(c))) inside.fill(true, i, j + 1);
    i = j;
  }
  if (!inside.some(Boolean)) return runs;
  const out = [];
  let at = 0;
  for (const r of runs) {
    let cur = null;
    for (const ch of r.t) {
      const latin = inside[at++];
      if (!cur || cur.latin !== latin) { cur = { ...r, t: '', latin }; out.push(cur); }
      cur.t += ch;
    }
  }
  return out;
}

function spans(runs, rtl = false) {
  runs = printedRuns(runs);
  // No-break spaces or word joiners inside a stretch do not help: LibreOffice then cuts the
  // stretch between any two letters when it reaches the margin. A stretch may end a line only at
  // one of its own spaces, as a formula may after a relation or an operator.
  if (rtl) runs = isolateLtr(runs).map((r) => ({ ...r, t: joinNumbered(r.t) }));
  runs = latinSmall(runs, rtl);
  return runs.map((r) => {
    const name = textStyleName(r) === 'T_' ? '' : textStyleName(r);
    const text = wrapSigns(esc(r.t).replace(/ {2,}/g, (s) => ` <text:s text:c="${s.length - 1}"/>`)).replace(/\u2028/g, '<text:line-break/>');
    return name ? `<text:span text:style-name="${name}">${text}</text:span>` : text;
  }).join('');
}

function svgSize(svg) {
  const num = (v) => {
    const m = /^([\d.]+)(pt|px|cm|mm)?$/.exec(String(v || '').trim());
    if (!m) return null;
    const n = parseFloat(m[1]);
    return { pt: n, px: n * 0.75, cm: n * 28.3465, mm: n * 2.83465, undefined: n * 0.75 }[m[2]];
  };
  const attr = (name) => new RegExp(`<svg[^>]*\\s${name}="([^"]+)"`).exec(svg)?.[1];
  let w = num(attr('width'));
  let h = num(attr('height'));
  const vb = attr('viewBox')?.split(/[\s,]+/).map(Number);
  if ((!w || !h) && vb) { w = vb[2] * 0.75; h = vb[3] * 0.75; }
  if (!w || !h) throw new Error('figure has no size (width/height or viewBox)');
  const maxW = TEXT_WIDTH * 28.3465 * 0.85;
  const s = Math.min(1, maxW / w);
  return { w: (w * s) / 28.3465, h: (h * s) / 28.3465 };
}

function figure(dir, b, breakBefore, rtl) {
  const file = path.join(dir, b.src);
  const svg = fs.readFileSync(file, 'utf8');
  const { w, h } = svgSize(svg);
  const data = Buffer.from(svg).toString('base64');
  return `<text:p text:style-name="${breakBefore ? 'PB_' : ''}FigureBox"><draw:frame draw:style-name="FrameFig" text:anchor-type="as-char" svg:width="${w.toFixed(2)}cm" svg:height="${h.toFixed(2)}cm" draw:z-index="0"><draw:image draw:mime-type="image/svg+xml"><office:binary-data>${data}</office:binary-data></draw:image></draw:frame></text:p>\n`
    + `<text:p text:style-name="Caption">${spans(b.runs, rtl)}</text:p>`;
}

function table(rows, rtl) {
  const n = Math.max(...rows.map((r) => r.length));
  const body = rows.map((r, i) => '<table:table-row>' + Array.from({ length: n }, (_, j) => `<table:table-cell table:style-name="${i ? 'Cell' : 'CellHead'}" office:value-type="string"><text:p text:style-name="${i ? 'Cell' : 'CellHead'}">${spans(r[j] || [], rtl)}</text:p></table:table-cell>`).join('') + '</table:table-row>').join('');
  const t = columnSets.push(columnWidths(rows)) - 1;
  const cols = Array.from({ length: n }, (_, j) => `<table:table-column table:style-name="Tc${t}_${j}"/>`).join('');
  return `<table:table table:style-name="Tbl">${cols}${body}</table:table>`;
}

// A line LibreOffice would end inside a word (see breaks.mjs) ends at the space before that word:
// the space at each of the block's `breaks` offsets (in its plain text) becomes a line break.
export function withBreaks(runs, breaks) {
  if (!breaks?.size) return runs;
  let at = 0;
  return runs.map((r) => {
    const t = [...r.t].map((ch) => (breaks.has(at++) && ch === ' ' ? '\u2028' : ch)).join('');
    return { ...r, t };
  });
}

function blocks(dir, list, rtl) {
  const out = [];
  const sp = (runs) => spans(runs, rtl);
  let pb = false;
  const p = (style, inner) => { out.push(`<text:p text:style-name="${pb ? 'PB_' : ''}${style}">${inner}</text:p>`); pb = false; };
  list.forEach((b, i) => {
    switch (b.k) {
      case 'pagebreak': pb = true; break;
      // A paragraph that leads into a formula line stays on the formula's page.
      case 'paragraph': p(list[i + 1]?.k === 'formula' ? 'BodyNext' : 'Body', sp(withBreaks(b.runs, b.breaks))); break;
      case 'heading': p('Sub', sp(b.runs)); break;
      case 'formula': p('Formula', spans(b.runs)); break;
      case 'note': p('Note', sp(withBreaks(b.runs, b.breaks))); break;
      case 'list_item': p('Item', `${esc(b.bullet)}<text:tab/>${sp(withBreaks(b.runs, b.breaks))}`); break;
      case 'figure': out.push(figure(dir, b, pb, rtl)); pb = false; break;
      case 'table':
        if (pb) p('Body', '');
        out.push(table(b.rows, rtl));
        break;
      default: throw new Error(`unknown block kind ${b.k}`);
    }
  });
  return out.join('\n');
}

/**
 * The document. `toc` maps 'c<i>' and 'c<i>l<j>' to printed page labels (from an earlier run);
 * a missing label prints as a placeholder of the same width, so the index keeps its length.
 */
export function toFodt(model, toc = {}) {
  columnSets = [];
  const m = printedMeta(model);
  const dir = m.dir === 'ltr' ? 'ltr' : 'rtl';
  const kind = digitsOf(model);
  const digits = (n) => numberIn(kind, n);
  const body = [];
  // Cover (file page 1) and title page (2): no printed numbers.
  (m.cover || []).forEach((line, i) => body.push(`<text:p text:style-name="${i ? 'CoverLine' : 'StartCover'}">${esc(line)}</text:p>`));
  if (!m.cover?.length) body.push('<text:p text:style-name="StartCover"/>');
  body.push(`<text:p text:style-name="CoverTitle">${esc(m.label || m.title)}</text:p>`);
  body.push(`<text:p text:style-name="CoverSub">${esc(m.title)}</text:p>`);
  if (m.edition) body.push(`<text:p text:style-name="CoverSub">${esc(m.edition)}</text:p>`);
  (m.cover || []).forEach((line, i) => body.push(`<text:p text:style-name="${i ? 'FrontLine' : 'StartFront'}">${esc(line)}</text:p>`));
  if (!m.cover?.length) body.push('<text:p text:style-name="StartFront"/>');
  body.push(`<text:p text:style-name="FrontTitle">${esc(m.title)}</text:p>`);
  for (const a of m.authors || []) body.push(`<text:p text:style-name="FrontLine">${esc(a)}</text:p>`);
  if (m.edition) body.push(`<text:p text:style-name="FrontLine">${esc(m.edition)}</text:p>`);
  // Index (file page 3 on): one row per chapter and lesson with its printed page.
  body.push(`<text:p text:style-name="PB_FrontTitle">${esc(dir === 'rtl' ? 'الفهرس' : 'Contents')}</text:p>`);
  const rows = [];
  model.chapters.forEach((c, i) => {
    const label = toc[`c${i}`];
    rows.push(['TocChapter', chapterHeading(c), label]);
    c.lessons.forEach((l, j) => rows.push(['TocLesson', l.title, toc[`c${i}l${j}`]]));
  });
  body.push('<table:table table:style-name="TblToc"><table:table-column table:style-name="TocWide"/><table:table-column table:style-name="TocNarrow"/>'
    + rows.map(([style, title, label]) => `<table:table-row><table:table-cell table:style-name="TocCell" office:value-type="string"><text:p text:style-name="${style}">${esc(title)}</text:p></table:table-cell>`
      + `<table:table-cell table:style-name="TocCell" office:value-type="string"><text:p text:style-name="TocPage">${esc(digits(label ?? 888))}</text:p></table:table-cell></table:table-row>`).join('')
    + '</table:table>');
  if (model.preface.length) {
    body.push(`<text:p text:style-name="PB_FrontTitle">${esc(dir === 'rtl' ? 'المقدمة' : 'Preface')}</text:p>`);
    body.push(blocks(model.dir, model.preface, dir === 'rtl'));
  }
  model.chapters.forEach((c, i) => {
    body.push(`<text:h text:style-name="CH${i + 1}" text:outline-level="1">${esc(chapterHeading(c))}</text:h>`);
    body.push(blocks(model.dir, c.opening, dir === 'rtl'));
    c.lessons.forEach((l, j) => {
      body.push(`<text:h text:style-name="${j === 0 ? 'PB_' : ''}Heading_20_2" text:outline-level="2">${esc(l.title)}</text:h>`);
      body.push(blocks(model.dir, l.blocks, dir === 'rtl'));
    });
  });
  return `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:meta><dc:title>${esc(m.title)}</dc:title><dc:language>${dir === 'rtl' ? 'ar-IQ' : 'en'}</dc:language></office:meta>
${styles(dir)}
${automatic(dir, model.chapters)}
${masters(model.chapters, kind)}
<office:body><office:text>
${body.join('\n')}
</office:text></office:body></office:document>
`;
}
