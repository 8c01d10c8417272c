// UI2T: the design pieces the practice pages are composed of. Pages without drawings of their own
// (reviews, the progress map, the battle, the exam screens' extra cards) are built from copies of
// the designer's own pieces, taken from the templates with their classes, so that they look drawn
// with the rest. Also the Arabic words for counts and times (words.js).
import { define } from '../core/registry.js';
import { UI2 } from '../shell/ui2.js';
import { AR } from '../shell/text.js';
import { LANG } from '../core/ui2-en.js';
import * as W from './words.js';

// The template pieces: template name and selector.
const PIECES = Object.freeze({
  heading: ['quizzes', '.n-page-head'],
  surface: ['dashboard', '[data-slot="continue"]'],
  row: ['dashboard', '.n-study-row'],
  stat: ['dashboard', '.n-stat'],
  stats: ['dashboard', '.n-stats'],
  twoCol: ['dashboard', '.n-two-col'],
  callout: ['quizzes', '.n-soft-callout'],
  step: ['quizzes', '.n-step'],
  choice: ['quizzes', '.n-choice'],
  option: ['quiz', '.n-option'],
  verdict: ['quiz', '.n-verdict'],
});

export const UI2T = define('UI2T', () => {
  const cache = new Map();

  /** A fresh copy of one piece of a named template. */
  function piece(template, selector) {
    const key = template + '|' + selector;
    let model = cache.get(key);
    if (!model) {
      const holder = document.createElement('div');
      holder.append(UI2.tpl(template));
      model = holder.querySelector(selector);
      if (!model) throw new Error('template ' + template + ' has no ' + selector);
      cache.set(key, model);
    }
    return model.cloneNode(true);
  }
  const named = (name) => piece(...PIECES[name]);

  /** A new element with a class and a text. */
  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  const toneOf = (t) => (t && t !== 'purple' ? t : null);
  function setTile(tile, icon, tone) {
    if (!tile) return;
    if (icon) UI2.setIcon(tile, icon);
    const t = toneOf(tone);
    if (t) tile.dataset.tone = t; else delete tile.dataset.tone;
  }

  /** The page heading, its badge taken away. */
  function heading(title, line) {
    const h = named('heading');
    h.querySelector('.n-eyebrow')?.remove();
    h.querySelector('h1').textContent = title;
    const p = h.querySelector('p');
    if (line) p.textContent = line; else p.remove();
    return h;
  }

  /**
   * A continue row: `action` a function (the link's default prevented), a shell action's name, or
   * none (a line to read, not a link).
   */
  function row(icon, tone, title, line, action) {
    const r = named('row');
    r.removeAttribute('data-slot');
    r.removeAttribute('data-act');
    setTile(r.querySelector('.n-tile'), icon, tone);
    r.querySelector('strong').textContent = title;
    const sub = r.querySelector('.n-sub');
    if (line) sub.textContent = line; else sub.remove();
    if (typeof action === 'function') {
      r.addEventListener('click', (e) => { e.preventDefault(); action(e); });
    } else if (typeof action === 'string' && action) {
      r.dataset.act = action;
    } else {
      const div = el('div', r.className);
      div.append(...r.childNodes);
      div.querySelector(':scope > svg.n-lucide:last-child')?.remove();
      return div;
    }
    return r;
  }

  /** A card with the design's heading; `icon` shows only without a badge or link. */
  function surface(title, o = {}) {
    const c = named('surface');
    c.removeAttribute('data-slot');
    c.querySelector('.n-study-list')?.remove();
    const head = c.querySelector('.n-card-head');
    head.querySelector('h2').textContent = title;
    const more = head.querySelector('.n-more');
    if (o.link) {
      UI2.setText(more, o.link.text);
      more.setAttribute('href', '#');
      more.addEventListener('click', (e) => { e.preventDefault(); o.link.fn(e); });
    } else more.remove();
    if (o.badge) {
      const b = el('span', 'n-badge', o.badge);
      b.dataset.variant = 'secondary';
      b.style.marginInlineStart = 'auto';
      head.append(b);
    } else if (o.icon && !o.link) {
      const t = el('span', 'n-tile');
      t.style.cssText = 'inline-size:32px;block-size:32px;border-radius:10px;margin-inline-start:auto';
      t.append(UI2.icon(o.icon, 16));
      head.append(t);
    }
    return c;
  }

  function stat(icon, tone, value, label, id) {
    const s = named('stat');
    setTile(s.querySelector('.n-tile'), icon, tone);
    const v = s.querySelector('.n-stat-value');
    v.removeAttribute('data-stat');
    v.textContent = value;
    s.querySelector('.n-stat-label').textContent = label;
    if (id) s.id = id;
    return s;
  }

  function statsGrid(cards) {
    const g = named('stats');
    g.removeAttribute('data-slot');
    g.replaceChildren(...cards);
    return g;
  }

  function twoCol(cards) {
    const g = named('twoCol');
    g.replaceChildren(...cards);
    return g;
  }

  function callout(text, extra, id) {
    const c = named('callout');
    if (extra) c.classList.add(...String(extra).split(/\s+/).filter(Boolean));
    const p = c.querySelector('p');
    p.removeAttribute('data-slot');
    p.textContent = text;
    if (id) c.id = id;
    return c;
  }

  function button(variant, text, fn, id) {
    const b = el('button', 'n-btn nzt-btn');
    b.type = 'button';
    b.dataset.variant = variant || 'default';
    b.textContent = text;
    if (typeof fn === 'function') b.addEventListener('click', fn);
    if (id) b.id = id;
    return b;
  }

  function progressHead(icon, tone, title, line, percent, id) {
    const box = el('div', 'nzt-progress-head');
    const tile = el('span', 'n-tile');
    tile.append(UI2.icon(icon || 'TrendingUp', 20));
    setTile(tile, null, tone);
    const text = el('div');
    text.append(el('strong', null, title));
    if (line) text.append(el('p', null, line));
    const pct = el('span', 'nzt-pct', AR(Math.round(Number(percent) || 0)) + '٪');
    box.append(tile, text, pct);
    if (id) box.id = id;
    return box;
  }

  /**
   * A fieldset of radios from the quiz setup page. Items: `value`, `text`, `line`, `disabled`;
   * short items in a two-column grid, or `full` ones with the line under each.
   */
  function choices(legend, name, items, current, onPick, full) {
    const step = named('step');
    step.querySelector('h3').textContent = legend;
    const group = step.querySelector('.n-choices');
    group.setAttribute('aria-label', legend);
    group.classList.add(full ? 'nzt-full' : 'nzt-grid');
    const model = group.querySelector('.n-choice');
    group.replaceChildren(...items.map((it) => {
      const c = model.cloneNode(true);
      const input = c.querySelector('input');
      input.removeAttribute('data-slot');
      input.name = name;
      input.value = String(it.value);
      input.checked = it.value === current;
      input.disabled = !!it.disabled;
      c.replaceChildren(input);
      if (full) {
        const d = el('span', 'nzt-choice-text');
        d.append(el('strong', null, it.text));
        if (it.line) d.append(el('small', null, it.line));
        c.append(d);
      } else c.append(document.createTextNode(it.line ? it.text + ' · ' + it.line : it.text));
      input.addEventListener('change', () => { if (input.checked) onPick?.(it.value); });
      return c;
    }));
    return step;
  }

  /** The arrival of content replaced in place: "back", "fwd", or a fade. */
  function arrive(host, direction) {
    if (!host || UI2.motion.still()) return;
    const off = direction === 'fwd' ? { x: -24, y: 0 } : direction === 'back' ? { x: 24, y: 0 } : { y: 12 };
    UI2.motion.stagger(UI2.motion.blocks(host), off);
  }

  /** The quiz page's option prototypes (a radio option and the verdict box). */
  function protos() { return { option: named('option'), verdict: named('verdict') }; }

  return {
    parts: { heading, row, surface, stat, statsGrid, twoCol, callout, button, progressHead, choices, arrive, protos, el, piece },
    qsN: (n) => W.qsN(n, AR), pagesN: (n) => W.pagesN(n, AR), daysN: (n) => W.daysN(n, AR),
    streakTitle: (n) => W.streakTitle(n, AR),
    when: (t, now) => W.when(t, now ?? Date.now(), AR),
    ago: (t, now) => W.ago(t, now ?? Date.now(), AR),
    today: (t) => W.today(t ?? Date.now(), AR, LANG),
    subjectLook: W.subjectLook,
  };
});
