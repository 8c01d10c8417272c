// The focus timer: one for the whole page load, kept by the shell so it runs on while the student
// moves between pages; the focus page only draws it.
import { built, maybe } from '../core/registry.js';
import { diag } from '../core/core.js';

export const MODES = Object.freeze({ focus: 25 * 60, break: 5 * 60 });

/**
 * @param {{ toast: (t: string) => void, AR: (v: any) => string, setIcon: Function, setText: Function, selectTab: Function, onScreen: () => Element|null }} ui
 */
export function makeFocusTimer(ui) {
  const state = { mode: 'focus', left: MODES.focus, running: false, deadline: 0 };
  let tick = 0;

  function stop() { state.running = false; clearInterval(tick); tick = 0; }

  function setMode(mode) {
    stop();
    state.mode = mode === 'break' ? 'break' : 'focus';
    state.left = MODES[state.mode];
    draw();
  }

  function toggle() {
    if (state.running) {
      state.left = Math.max(0, Math.ceil((state.deadline - Date.now()) / 1000));
      stop();
    } else {
      if (state.left <= 0) state.left = MODES[state.mode];
      state.running = true;
      state.deadline = Date.now() + state.left * 1000;
      tick = setInterval(step, 250);
    }
    draw();
  }

  function reset() { stop(); state.left = MODES[state.mode]; draw(); }

  function step() {
    state.left = Math.max(0, Math.ceil((state.deadline - Date.now()) / 1000));
    if (state.left === 0) {
      stop();
      if (state.mode === 'focus') {
        try { maybe('Progress', 'focus', 25); } catch (e) { diag('focus: ' + (e?.message || e)); }
        ui.toast('أحسنت! جلسة تركيز مكتملة');
      } else ui.toast('انتهت الاستراحة، يلا نكمل');
    }
    draw();
  }

  const two = (n) => String(n).padStart(2, '0');

  /** Draws the timer into the focus page when it is on screen. */
  function draw() {
    const m = ui.onScreen();
    if (!m) return;
    const min = Math.floor(state.left / 60);
    const sec = state.left % 60;
    const time = m.querySelector('[data-slot="time"]');
    if (time) {
      time.textContent = ui.AR(`${two(min)}:${two(sec)}`);
      time.setAttribute('aria-label', `${ui.AR(min)} دقيقة و${ui.AR(sec)} ثانية`);
    }
    const dial = m.querySelector('[data-slot="dial"]');
    if (dial) dial.style.setProperty('--p', `${(100 * (1 - state.left / MODES[state.mode])).toFixed(2)}%`);
    const line = m.querySelector('[data-slot="line"]');
    if (line) {
      line.textContent = state.left === 0 ? 'أحسنت!'
        : state.running ? (state.mode === 'focus' ? 'ركّز، إحنا وياك' : 'استرح شوية') : 'جاهز من تكون جاهز';
    }
    const start = m.querySelector('[data-slot="start"]');
    if (start) {
      const partWay = !state.running && state.left > 0 && state.left < MODES[state.mode];
      ui.setText(start, state.running ? 'إيقاف مؤقت' : partWay ? 'تابع الجلسة' : 'ابدأ الجلسة');
      ui.setIcon(start, state.running ? 'Pause' : 'Play');
    }
    const tabs = m.querySelector('[role="tablist"]');
    if (tabs) ui.selectTab(tabs, state.mode === 'focus' ? 0 : 1);
  }

  /** Fills the focus page: its tabs, buttons and today's minutes. */
  async function wire(m) {
    const tabs = [...m.querySelectorAll('[role="tab"]')];
    tabs.forEach((t, i) => t.addEventListener('click', () => setMode(i === 0 ? 'focus' : 'break')));
    m.querySelector('[data-slot="start"]')?.addEventListener('click', toggle);
    m.querySelector('[data-slot="reset"]')?.addEventListener('click', reset);
    draw();
    // Today's minutes come from the progress record; without one the badge is left out.
    const badge = m.querySelector('[data-slot="today"]');
    if (!built('Progress')) { badge?.remove(); return; }
    const today = maybe('Progress', 'stats')?.today?.focus ?? 0;
    if (badge) ui.setText(badge, 'دقائق التركيز اليوم: ' + ui.AR(today));
  }

  return { state, wire, draw, toggle, reset, setMode };
}
