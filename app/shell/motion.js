// Page and list motion: short fades and slides that ease out, only opacity and transform animated
// (nothing re-lays out), and nothing at all when the student turned motion off, the system asks
// for reduced motion or the web view cannot animate elements.
import { reduceMotion } from '../core/core.js';
import { RTL } from '../core/ui2-en.js';

export const EASE = 'cubic-bezier(.22,1,.36,1)';
export const EASE_IN = 'cubic-bezier(.4,0,1,1)';
const LIFT_EASE = 'cubic-bezier(.4,0,.7,1)';

// Grid containers whose children move one by one rather than as one block.
const GRIDS = '.n-stats, .nzh-stats, .n-two-col, .n-subjects, .n-library-grid, .n-video-grid, .n-award-grid, '
  + '.n-settings-layout, .n-detail-layout, .nzt-cols, .nzp-map, [data-blocks]';
const BARS = '[data-slot="progress-indicator"], .n-bar > i, [data-bar]';

/**
 * @param {() => boolean} allowed the look's motion switch
 */
export function makeMotion(allowed) {
  const canAnimate = typeof Element !== 'undefined' && typeof Element.prototype.animate === 'function';
  const sx = (x) => (RTL ? x : -x);
  /** No animation at all. */
  const still = () => !allowed() || reduceMotion || !canAnimate;

  const from = (o) => {
    const x = sx(o.x || 0);
    const y = o.y ?? 12;
    const sc = o.scale != null ? ` scale(${o.scale})` : '';
    return `translate(${x}px, ${y}px)${sc}`;
  };

  /** Enters from opacity, offset and scale to none; returns the animation or nothing. */
  function enter(el, o = {}) {
    if (still() || !el?.animate) return undefined;
    return el.animate(
      [{ opacity: o.opacity ?? 0, transform: from(o) }, { opacity: 1, transform: 'none' }],
      { duration: o.dur ?? 380, delay: o.delay ?? 0, easing: o.ease ?? EASE, fill: 'backwards' },
    );
  }

  /** Leaves to opacity 0 at the offset; resolves when finished. */
  function leave(el, o = {}) {
    if (still() || !el?.animate) return Promise.resolve();
    const a = el.animate(
      [{ opacity: 1, transform: 'none' }, { opacity: 0, transform: from({ y: 0, ...o }) }],
      { duration: o.dur ?? 130, delay: o.delay ?? 0, easing: o.ease ?? EASE_IN, fill: 'forwards' },
    );
    return a.finished.then(() => undefined, () => undefined);
  }

  const onScreen = (el) => {
    const r = el.getBoundingClientRect();
    if (!r.width && !r.height) return false;
    return r.bottom > -40 && r.top < innerHeight + 60;
  };

  /** Enters each visible element in turn, `step` ms apart, at most `max` of them. */
  function stagger(els, o = {}) {
    if (still()) return [];
    const step = o.step ?? 42;
    const max = o.max ?? 9;
    const out = [];
    let i = 0;
    for (const el of els) {
      if (i >= max) break;
      if (!onScreen(el)) continue;
      out.push(enter(el, { ...o, delay: (o.delay ?? 0) + step * i }));
      i += 1;
    }
    return out;
  }

  /** The host's blocks: its children, with grid containers replaced by their children. */
  function blocks(host) {
    const out = [];
    const visit = (el) => {
      for (const c of el.children) {
        if (getComputedStyle(c).display === 'contents' || c.matches(GRIDS)) visit(c);
        else out.push(c);
      }
    };
    if (host) visit(host);
    return out;
  }

  /** Fills every progress bar from 0, `delay` plus 50 ms per bar (at most 8). */
  function bars(host, delay = 120, except) {
    if (still() || !host) return;
    let i = 0;
    for (const b of host.querySelectorAll(BARS)) {
      if (except && (b.matches(except) || b.closest(except))) continue;
      if (!b.getBoundingClientRect().width) continue;
      b.animate([{ transform: 'scaleX(0)' }, { transform: 'scaleX(1)' }],
        { duration: 900, delay: delay + 50 * Math.min(i, 8), easing: EASE, fill: 'backwards' });
      i += 1;
    }
  }

  // Blocks below the fold, waiting to be scrolled to.
  let watcher = null;
  const waiting = new Map();

  /** Blocks below the fold enter when scrolled into view, once. */
  function later(els, o = {}) {
    if (still() || typeof IntersectionObserver === 'undefined') return;
    if (!watcher) {
      watcher = new IntersectionObserver((entries) => {
        let place = 0;
        for (const e of entries) {
          if (!e.isIntersecting) continue;
          const a = waiting.get(e.target);
          if (!a) continue;
          waiting.delete(e.target);
          watcher.unobserve(e.target);
          const d = 60 * Math.min(place, 4);
          a.effect.updateTiming({ delay: d });
          a.play();
          bars(e.target, 140 + d);
          place += 1;
        }
      }, { rootMargin: '0px 0px -3% 0px' });
    }
    for (const el of els) {
      if (waiting.has(el) || onScreen(el)) continue;
      const a = enter(el, { y: 20, dur: 460, ...o });
      if (!a) continue;
      a.pause();
      waiting.set(el, a);
      watcher.observe(el);
    }
  }

  /** Leaving a page: no block stays waiting (and invisible). */
  function cancelLater() {
    for (const [el, a] of waiting) { a.cancel(); watcher?.unobserve(el); }
    waiting.clear();
  }

  /** Runs a number from 0 to `to` in 800 ms; the accessible label is the value at once. */
  function countUp(el, to, format) {
    if (!el) return;
    const f = format || ((v) => String(Math.round(v)));
    el.setAttribute('aria-label', f(to));
    if (still() || !(to > 0)) { el.textContent = f(to); return; }
    const t0 = performance.now();
    const tick = (t) => {
      const p = Math.min(1, (t - t0) / 800);
      el.textContent = f(p >= 1 ? to : to * (1 - (1 - p) ** 3));
      if (p < 1 && el.isConnected) requestAnimationFrame(tick);
    };
    el.textContent = f(0);
    requestAnimationFrame(tick);
  }

  // The gliding mark of tabs and menus: one pill per box.
  const pills = new WeakMap();

  /**
   * Moves the filled mark from one entry to another as a separate pill. `mark(el, on)` puts the
   * mark on or off an entry (the new one takes it back the frame the pill goes).
   */
  function glide(box, fromEl, toEl, mark, o = {}) {
    if (!box || !toEl) return;
    if (still() || !fromEl || fromEl === toEl) { if (fromEl) mark(fromEl, false); mark(toEl, true); return; }
    const cs = getComputedStyle(fromEl);
    const bg = cs.backgroundColor;
    if (!bg || bg === 'transparent' || /rgba\(.*,\s*0\)$/.test(bg)) { mark(fromEl, false); mark(toEl, true); return; }
    const br = box.getBoundingClientRect();
    const old = pills.get(box);
    const start = (old?.el.isConnected ? old.el : fromEl).getBoundingClientRect();
    if (old) { old.anim.cancel(); old.el.remove(); }
    const end = toEl.getBoundingClientRect();
    const pill = document.createElement('span');
    pill.className = 'nz-pill';
    pill.setAttribute('aria-hidden', 'true');
    Object.assign(pill.style, {
      position: 'absolute', pointerEvents: 'none', zIndex: '0', background: bg,
      borderRadius: cs.borderRadius, boxShadow: cs.boxShadow,
      left: `${start.left - br.left + box.scrollLeft}px`, top: `${start.top - br.top + box.scrollTop}px`,
      width: `${start.width}px`, height: `${start.height}px`,
    });
    if (getComputedStyle(box).position === 'static') box.style.position = 'relative';
    box.appendChild(pill);
    mark(fromEl, false);
    const dx = end.left - start.left;
    const dy = end.top - start.top;
    const anim = pill.animate(
      [{ transform: 'none', width: `${start.width}px`, height: `${start.height}px` },
        { transform: `translate(${dx}px, ${dy}px)`, width: `${end.width}px`, height: `${end.height}px` }],
      { duration: o.dur ?? 300, easing: EASE, fill: 'forwards' },
    );
    pills.set(box, { el: pill, anim });
    anim.finished.then(() => {
      mark(toEl, true);
      pill.remove();
      if (pills.get(box)?.el === pill) pills.delete(box);
    }, () => {});
  }

  /**
   * Lifts the page on screen: its content moves into a detached, inert copy at the same place
   * that fades toward the direction of travel; the caller may show the next page 90 ms later.
   * @param {Element} area the area the page lives in (main area or full container)
   * @param {Element} wrapper the page's wrapper inside it
   * @param {'fwd'|'back'|'fade'} dir
   * @returns {Promise<void>|null} null when lifting is impossible
   */
  function lift(area, wrapper, dir) {
    if (still() || !area?.isConnected || !wrapper?.isConnected) return null;
    const r = area.getBoundingClientRect();
    const ghost = area.cloneNode(false);
    ghost.removeAttribute('id');
    ghost.classList.add('nz-ghost');
    ghost.setAttribute('aria-hidden', 'true');
    ghost.inert = true;
    Object.assign(ghost.style, {
      position: 'fixed', top: `${r.top}px`, left: `${r.left}px`, width: `${r.width}px`,
      height: `${Math.max(0, innerHeight - r.top)}px`, overflow: 'hidden', margin: '0', pointerEvents: 'none',
    });
    for (const el of wrapper.querySelectorAll('[id]')) el.removeAttribute('id');
    for (const pw of wrapper.querySelectorAll('input[type="password"]')) {
      const plain = document.createElement('input');
      plain.className = pw.className;
      plain.value = '•'.repeat(pw.value.length);
      pw.replaceWith(plain);
    }
    const inner = document.createElement('div');
    inner.className = 'nz-page';
    inner.style.display = 'block';
    while (wrapper.firstChild) inner.appendChild(wrapper.firstChild);
    ghost.appendChild(inner);
    wrapper.remove();
    area.parentNode.insertBefore(ghost, area.nextSibling);
    const x = dir === 'fwd' ? sx(16) : dir === 'back' ? sx(-16) : 0;
    const y = dir === 'fade' ? -8 : 0;
    const a = ghost.animate([{ opacity: 1, transform: 'none' }, { opacity: 0, transform: `translate(${x}px, ${y}px)` }],
      { duration: 120, easing: LIFT_EASE, fill: 'forwards' });
    a.finished.then(() => ghost.remove(), () => ghost.remove());
    return new Promise((ok) => setTimeout(ok, 90));
  }

  return { still, enter, leave, stagger, later, cancelLater, blocks, bars, countUp, glide, lift, EASE };
}
