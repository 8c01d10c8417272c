/* global Velmora */
// Ink benchmark: a page already carrying 2,000 strokes, in Chromium.
//
//   node bench/ink/ink-bench.mjs [--strokes 2000] [--events 400] [--repaints 12]
//
// Printed: the time of one pointer event while writing (the module's extendStroke with the
// coalesced samples, then the live frame it asks for, run at once), and of a full repaint of the
// page's ink (paintInk) at zoom 3; each against a floor measured in the same run on a bare canvas
// of the same size drawing the same points with lineTo. Every timing ends by reading one pixel back,
// so the canvas's deferred drawing is counted too. Goals: <= 2 ms per event, <= 16 ms per repaint.
import { parseArgs } from 'node:util';
import { startPage } from '../../tests/page/harness.mjs';
import { makePdf, servePdf } from '../../tests/page/reader-fixture.mjs';

const { values } = parseArgs({
  options: { strokes: { type: 'string', default: '2000' }, events: { type: 'string', default: '400' }, repaints: { type: 'string', default: '12' } },
});
const STROKES = Math.max(1, Number(values.strokes) || 2000);
const EVENTS = Math.max(10, Number(values.events) || 400);
const REPAINTS = Math.max(3, Number(values.repaints) || 12);

const routes = {};
servePdf(routes, '/b/bench.pdf', makePdf(1, 200, { size: () => [595, 842] }));
const h = await startPage({ routes });
const page = await h.open('/index.html');
await page.setViewportSize({ width: 900, height: 800 });
await page.waitForFunction(() => Velmora.Offline.base !== '');

const out = await page.evaluate(async ({ url, STROKES, EVENTS, REPAINTS }) => {
  await Velmora.Reader.openReader({ id: 'ink-bench', title: 'bench', textbook: true, url }, { n: 1 });
  await Velmora.Render.idle();
  const I = Velmora.Ink;
  const st = Velmora.Reader.st;
  const p = st.pages[0];
  // A seeded random, so every run draws the same page.
  let seed = 7;
  const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const items = [];
  for (let i = 0; i < STROKES; i++) {
    const hl = i % 5 === 0;
    let x = rnd() * p.w, y = rnd() * p.h;
    const pts = [];
    for (let k = 0; k < 24; k++) { pts.push(Math.round(x * 10) / 10, Math.round(y * 10) / 10); x += (rnd() - 0.3) * 6; y += (rnd() - 0.5) * 3; }
    items.push({ id: `b${i}`, t: hl ? 'hl' : 'pen', c: hl ? '#FFD43B' : '#1F5BD6', w: hl ? 17 : 2, p: pts });
  }
  I.setItems(1, items);
  const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[s.length >> 1]; };
  const p95 = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(s.length * 0.95))]; };
  const flush = (c) => c.getContext('2d').getImageData(0, 0, 1, 1);

  // ---- one pointer event while writing ----
  const realRaf = window.requestAnimationFrame;
  let frame = null;
  window.requestAnimationFrame = (fn) => { frame = fn; return 1; };
  st.tool = 'pen';
  st.opts = { pen: { c: 1, s: 1 }, hl: { c: 0, s: 1 }, shape: { c: 0, k: 'rect' }, text: { c: 0, s: 1 } };
  const r = p.el.getBoundingClientRect();
  const path = (i) => ({ x: r.left + 60 + (i * 1.7) % (r.width - 120), y: r.top + 100 + Math.sin(i / 9) * 40 + Math.floor((i * 1.7) / (r.width - 120)) * 30 });
  const ours = [];
  I.startStroke(p, path(0).x, path(0).y);
  if (frame) { const f = frame; frame = null; f(performance.now()); }
  const live = p.el.querySelector('canvas.live');
  let at = 1;
  for (let e = 0; e < EVENTS; e++) {
    const samples = [path(at), path(at + 1), path(at + 2)];
    at += 3;
    const t0 = performance.now();
    I.extendStroke(samples);
    if (frame) { const f = frame; frame = null; f(performance.now()); }
    flush(live);
    ours.push(performance.now() - t0);
  }
  const drawn = I.stroke().numbers / 2;
  I.endStroke(true);
  window.requestAnimationFrame = realRaf;

  // The floor: a bare canvas of the live canvas's size drawing the stroke so far with lineTo.
  const bare = document.createElement('canvas');
  bare.width = live.width || Math.round(p.cw * Velmora.Render.outScale(p.cw, p.ch));
  bare.height = live.height || Math.round(p.ch * Velmora.Render.outScale(p.cw, p.ch));
  const k = bare.width / r.width;
  const floorEv = [];
  const pts = [];
  let b = 1;
  const bc = bare.getContext('2d');
  pts.push(path(0));
  for (let e = 0; e < EVENTS; e++) {
    const t0 = performance.now();
    for (let s = 0; s < 3; s++) pts.push(path(b + s));
    b += 3;
    bc.clearRect(0, 0, bare.width, bare.height);
    bc.lineWidth = 2 * k;
    bc.strokeStyle = '#1F5BD6';
    bc.beginPath();
    bc.moveTo((pts[0].x - r.left) * k, (pts[0].y - r.top) * k);
    for (const q of pts) bc.lineTo((q.x - r.left) * k, (q.y - r.top) * k);
    bc.stroke();
    flush(bare);
    floorEv.push(performance.now() - t0);
  }

  // ---- a full repaint at zoom 3 ----
  Velmora.Layout.setZoom(3);
  const full = [];
  const script = [];
  for (let i = 0; i < REPAINTS; i++) {
    const t0 = performance.now();
    I.paintInk(p);
    script.push(performance.now() - t0);
    flush(p.ink);
    full.push(performance.now() - t0);
  }
  const W = p.ink.width, H = p.ink.height;
  const big = document.createElement('canvas');
  big.width = W;
  big.height = H;
  const g = big.getContext('2d');
  const floorFull = [];
  const floorScript = [];
  for (let i = 0; i < REPAINTS; i++) {
    const t0 = performance.now();
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, W, H);
    g.setTransform(W / p.w, 0, 0, H / p.h, 0, 0);
    for (const it of items) {
      g.lineWidth = it.w;
      g.strokeStyle = it.c;
      g.beginPath();
      g.moveTo(it.p[0], it.p[1]);
      for (let j = 2; j < it.p.length; j += 2) g.lineTo(it.p[j], it.p[j + 1]);
      g.stroke();
    }
    floorScript.push(performance.now() - t0);
    flush(big);
    floorFull.push(performance.now() - t0);
  }
  return {
    ev: [median(ours), p95(ours)], evFloor: [median(floorEv), p95(floorEv)], drawn, liveSize: [bare.width, bare.height],
    full: [median(full), p95(full), median(script)], fullFloor: [median(floorFull), p95(floorFull), median(floorScript)], inkSize: [W, H],
  };
}, { url: `${h.url}/b/bench.pdf`, STROKES, EVENTS, REPAINTS });
await h.close();

const f = (v) => v.toFixed(2).padStart(7);
const ratio = (a, b) => `${(a / b).toFixed(2)}x the floor`;
console.log(`ink benchmark: ${STROKES} strokes on a 595 × 842 page, Chromium (${process.env.CHROMIUM || '/usr/bin/chromium'})`);
console.log(`\nper pointer event (3 samples each, ${EVENTS} events, the stroke growing to ${out.drawn} points; live canvas ${out.liveSize.join(' × ')}):`);
console.log(`  floor, bare canvas lineTo:  median ${f(out.evFloor[0])} ms  p95 ${f(out.evFloor[1])} ms`);
console.log(`  extendStroke + live frame:  median ${f(out.ev[0])} ms  p95 ${f(out.ev[1])} ms  ${ratio(out.ev[0], out.evFloor[0])}  (goal <= 2 ms)  ${out.ev[0] <= 2 ? 'met' : 'NOT met'}`);
console.log(`\nfull repaint at zoom 3 (ink canvas ${out.inkSize.join(' × ')}, ${REPAINTS} repaints):`);
console.log(`  floor, bare canvas lineTo:  median ${f(out.fullFloor[0])} ms  p95 ${f(out.fullFloor[1])} ms  (script ${f(out.fullFloor[2])} ms, the rest is drawing)`);
console.log(`  paintInk:                   median ${f(out.full[0])} ms  p95 ${f(out.full[1])} ms  (script ${f(out.full[2])} ms)  ${ratio(out.full[0], out.fullFloor[0])}  (goal <= 16 ms)  ${out.full[0] <= 16 ? 'met' : 'NOT met'}`);
