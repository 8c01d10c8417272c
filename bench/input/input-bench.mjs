/* global Velmora */
// Input benchmark: what the page area's routing adds to a pointer event, in Chromium.
//
//   node bench/input/input-bench.mjs [--events 600] [--samples 4]
//
// Printed, per pointer event (the mean over the run, timed as a whole: the page's clock is coarse):
// - a pen move while writing, dispatched as a PointerEvent carrying `samples` coalesced samples and
//   routed by Input to the stroke, against the floor of handing the same samples to the stroke
//   directly (Ink.extendStroke) in the same run;
// - a finger move during a pinch (the pinch's state updated, its picture frame run at once),
//   against the floor of setting the same transform on the pages directly.
// The ratio is ours / floor.
import { parseArgs } from 'node:util';
import { startPage } from '../../tests/page/harness.mjs';
import { makePdf, servePdf } from '../../tests/page/reader-fixture.mjs';

const { values } = parseArgs({ options: { events: { type: 'string', default: '600' }, samples: { type: 'string', default: '4' } } });
const EVENTS = Math.max(20, Number(values.events) || 600);
const SAMPLES = Math.max(1, Number(values.samples) || 4);

const routes = {};
servePdf(routes, '/b/bench.pdf', makePdf(2, 200, { size: () => [595, 842] }));
const h = await startPage({ routes });
const page = await h.open('/index.html');
await page.setViewportSize({ width: 900, height: 800 });
await page.waitForFunction(() => Velmora.Offline.base !== '');

const out = await page.evaluate(async ({ url, EVENTS, SAMPLES }) => {
  await Velmora.Reader.openReader({ id: 'input-bench', title: 'bench', textbook: true, url }, { n: 1 });
  await Velmora.Render.idle();
  const st = Velmora.Reader.st;
  const I = Velmora.Ink;
  const p = st.pages[0];
  const r = p.el.getBoundingClientRect();
  // Frames run at once, so each event's whole cost is inside its timing.
  const realRaf = window.requestAnimationFrame;
  const frames = [];
  window.requestAnimationFrame = (fn) => { frames.push(fn); return frames.length; };
  const runFrames = () => { while (frames.length) frames.shift()(performance.now()); };
  const at = (i) => ({ x: r.left + 40 + ((i * 1.3) % (r.width - 80)), y: r.top + 120 + Math.sin(i / 7) * 30 + Math.floor((i * 1.3) / (r.width - 80)) * 24 });
  const ev = (type, id, pointerType, q, co = []) => new PointerEvent(type, {
    pointerId: id, pointerType, clientX: q.x, clientY: q.y, isPrimary: true, button: type === 'pointermove' ? -1 : 0,
    buttons: type === 'pointerup' ? 0 : 1, bubbles: true, cancelable: true,
    coalescedEvents: co.map((c) => new PointerEvent(type, { pointerId: id, pointerType, clientX: c.x, clientY: c.y })),
  });
  const samplesOf = (i) => Array.from({ length: SAMPLES }, (_, k) => at(i * SAMPLES + k));

  // ---- a pen move while writing ----
  Velmora.Input.setTool('pen');
  let q0 = at(0);
  const moves = Array.from({ length: EVENTS }, (_, i) => { const co = samplesOf(i + 1); return ev('pointermove', 9, 'pen', co[co.length - 1], co); });
  p.el.dispatchEvent(ev('pointerdown', 9, 'pen', q0));
  let t0 = performance.now();
  for (const e of moves) { p.el.dispatchEvent(e); runFrames(); }
  const ours = (performance.now() - t0) / EVENTS;
  p.el.dispatchEvent(ev('pointerup', 9, 'pen', at(EVENTS * SAMPLES)));
  runFrames();
  I.undo();
  q0 = at(0);
  const lists = Array.from({ length: EVENTS }, (_, i) => samplesOf(i + 1));
  I.startStroke(p, q0.x, q0.y);
  t0 = performance.now();
  for (const co of lists) { I.extendStroke(co); runFrames(); }
  const floor = (performance.now() - t0) / EVENTS;
  I.endStroke(true);
  runFrames();

  // ---- a finger move during a pinch ----
  Velmora.Input.setTool('browse');
  const c = { x: r.left + r.width / 2, y: r.top + 300 };
  const fingers = Array.from({ length: EVENTS }, (_, i) => ev('pointermove', 22, 'touch', { x: c.x + 50 + ((i + 1) % 60), y: c.y }));
  p.el.dispatchEvent(ev('pointerdown', 21, 'touch', { x: c.x - 50, y: c.y }));
  p.el.dispatchEvent(ev('pointerdown', 22, 'touch', { x: c.x + 50, y: c.y }));
  t0 = performance.now();
  for (const e of fingers) { p.el.dispatchEvent(e); runFrames(); }
  const pinch = (performance.now() - t0) / EVENTS;
  p.el.dispatchEvent(ev('pointerup', 22, 'touch', { x: c.x + 50, y: c.y }));
  p.el.dispatchEvent(ev('pointerup', 21, 'touch', { x: c.x - 50, y: c.y }));
  const el = document.querySelector('#pages');
  t0 = performance.now();
  for (let i = 1; i <= EVENTS; i++) {
    const b = el.getBoundingClientRect();
    el.style.transformOrigin = `${c.x - b.left}px ${c.y - b.top}px`;
    el.style.transform = `translate(0px, 0px) scale(${(100 + (i % 60)) / 100})`;
  }
  const bare = (performance.now() - t0) / EVENTS;
  el.style.transform = '';
  el.style.transformOrigin = '';
  window.requestAnimationFrame = realRaf;
  return { pen: ours, penFloor: floor, pinch, pinchFloor: bare };
}, { url: `${h.url}/b/bench.pdf`, EVENTS, SAMPLES });
await h.close();

const ms = (v) => `${v.toFixed(3)} ms`;
const ratio = (a, b) => (b > 0 ? `${(a / b).toFixed(2)}×` : 'n/a');
console.log(`input bench: ${EVENTS} events, ${SAMPLES} coalesced samples per pen event`);
console.log(`pen move through Input:   ${ms(out.pen)} per event`);
console.log(`  floor (Ink directly):   ${ms(out.penFloor)} per event, ratio ${ratio(out.pen, out.penFloor)}`);
console.log(`pinch move through Input: ${ms(out.pinch)} per event`);
console.log(`  floor (transform only): ${ms(out.pinchFloor)} per event, ratio ${ratio(out.pinch, out.pinchFloor)}`);
