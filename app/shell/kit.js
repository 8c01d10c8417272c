// The template helpers of the shell: line icons, screen templates and the design kit, and the
// small setters the screens use on kit components (text, icons, tabs, switches, bars, cover titles).
import ICONS from './icons.json';
import { artFor } from './art.js';

const kebab = (n) => n.replace(/([a-z0-9])([A-Z])/g, '$1-$2').replace(/([a-zA-Z])(\d)/g, '$1-$2').toLowerCase();
const SVGNS = 'http://www.w3.org/2000/svg';

/**
 * @param {{ still: () => boolean, dark: () => boolean }} deps motion is off; the dark look is on
 */
export function makeKit({ still, dark }) {
  let icons = null;
  function iconSet() {
    if (icons) return icons;
    try { icons = JSON.parse(document.getElementById('d2-icons')?.textContent || 'null'); } catch { icons = null; }
    icons = icons || ICONS;
    return icons;
  }

  /** A line icon as an SVG element (16 px by default). */
  function icon(name, size = 16) {
    const s = document.createElementNS(SVGNS, 'svg');
    s.setAttribute('xmlns', SVGNS);
    s.setAttribute('width', String(size));
    s.setAttribute('height', String(size));
    s.setAttribute('viewBox', '0 0 24 24');
    s.setAttribute('fill', 'none');
    s.setAttribute('stroke', 'currentColor');
    s.setAttribute('stroke-width', '2');
    s.setAttribute('stroke-linecap', 'round');
    s.setAttribute('stroke-linejoin', 'round');
    s.setAttribute('aria-hidden', 'true');
    s.setAttribute('class', `n-lucide n-lucide-${kebab(name)}`);
    s.innerHTML = iconSet()[name] || '';
    return s;
  }

  /** Replaces the first icon of host, keeping its size. */
  function setIcon(host, name) {
    if (!host) return;
    const old = host.querySelector('svg.n-lucide');
    const size = old ? Number(old.getAttribute('width')) || 16 : 16;
    const s = icon(name, size);
    if (old) old.replaceWith(s); else host.prepend(s);
  }

  /** Replaces the first non-empty text node and drops the other text nodes, keeping icons. */
  function setText(el, text) {
    if (!el) return;
    const nodes = [];
    const it = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = it.nextNode(); n; n = it.nextNode()) nodes.push(n);
    const first = nodes.find((n) => n.nodeValue.trim());
    if (first) {
      first.nodeValue = text;
      for (const n of nodes) if (n !== first && !n.parentElement?.closest('svg')) n.remove();
    } else el.append(document.createTextNode(text));
  }

  // Icons and pictures are put in once, when a template is first read.
  function hydrate(root) {
    for (const i of root.querySelectorAll('i[data-icon]')) i.replaceWith(icon(i.dataset.icon, Number(i.dataset.size) || 16));
    const art = artFor(!!dark());
    for (const img of root.querySelectorAll('img[data-art]')) {
      if (!img.getAttribute('src')) img.setAttribute('src', art[img.dataset.art] || '');
      img.decoding = 'async';
    }
  }

  const tpls = new Map();
  /** A clone of a screen template's content; a missing template gives an empty fragment. */
  function tpl(name) {
    let t = tpls.get(name);
    if (!t) {
      t = document.createElement('template');
      const src = document.getElementById('tpl2-' + name);
      t.innerHTML = src ? src.textContent : '';
      hydrate(t.content);
      tpls.set(name, t);
    }
    return t.content.cloneNode(true);
  }

  let kitRoot = null;
  /** A ready-made kit component, without its mark; throws when the kit lacks it. */
  function kit(key) {
    if (!kitRoot) { kitRoot = document.createElement('div'); kitRoot.append(tpl('kit')); }
    const el = kitRoot.querySelector(`[data-kit="${CSS.escape(key)}"]`);
    if (!el) throw new Error('design kit has no ' + key);
    const c = el.cloneNode(true);
    c.removeAttribute('data-kit');
    for (const k of c.querySelectorAll('[data-kit]')) k.removeAttribute('data-kit');
    return c;
  }

  /** Marks tab i of a tab row as chosen and scrolls an overflowing row to it. */
  function selectTab(tabs, i) {
    const list = [...(tabs?.querySelectorAll('[role="tab"]') || [])];
    list.forEach((t, j) => {
      const on = j === i;
      t.setAttribute('aria-selected', String(on));
      t.tabIndex = on ? 0 : -1;
      if (on) { t.setAttribute('data-active', ''); t.setAttribute('data-selected', ''); } else { t.removeAttribute('data-active'); t.removeAttribute('data-selected'); }
    });
    const t = list[i];
    if (t && tabs.scrollWidth > tabs.clientWidth) t.scrollIntoView({ block: 'nearest', inline: 'center', behavior: still() ? 'auto' : 'smooth' });
  }

  /** Turns a kit switch on or off. */
  function setSwitch(sw, on) {
    if (!sw) return;
    sw.setAttribute('aria-checked', String(!!on));
    for (const el of [sw, ...sw.querySelectorAll('[data-slot="switch-thumb"], .n-switch-thumb')]) {
      el.toggleAttribute('data-checked', !!on);
      el.toggleAttribute('data-unchecked', !on);
    }
  }

  /** A thin progress bar clamped to 0..100 with progressbar semantics. */
  function miniBar(percent, cls) {
    const p = Math.max(0, Math.min(100, Number(percent) || 0));
    const bar = document.createElement('span');
    bar.className = 'n-bar' + (cls ? ' ' + cls : '');
    bar.setAttribute('role', 'progressbar');
    bar.setAttribute('aria-valuemin', '0');
    bar.setAttribute('aria-valuemax', '100');
    bar.setAttribute('aria-valuenow', String(Math.round(p)));
    const fill = document.createElement('i');
    fill.style.width = p + '%';
    bar.appendChild(fill);
    return bar;
  }

  /** Shrinks book cover titles that overflow their cover (at most 6 steps, not below 13 px). */
  function fit(root) {
    for (const t of (root || document).querySelectorAll('.n-cover-title')) {
      t.style.fontSize = '';
      const cover = t.closest('.n-cover');
      if (!cover || !cover.clientWidth) continue;
      let size = parseFloat(getComputedStyle(t).fontSize);
      for (let i = 0; i < 6 && (t.scrollWidth > t.clientWidth + 1 || cover.scrollHeight > cover.clientHeight + 1) && size > 13; i++) {
        size = Math.max(13, Math.round((size * 0.88) * 2) / 2);
        t.style.fontSize = size + 'px';
      }
    }
  }

  return { icon, setIcon, setText, tpl, kit, selectTab, setSwitch, miniBar, fit };
}
