/* global Velmora */
// Own-PDF benchmark: a 200 MB booklet added from the device (a real file input, so the browser
// hands the page a file on disk) and opened in the reader, against a 2 MB booklet opened the same
// way in the same run. Printed: the page process's peak resident memory (VmHWM) in each case, what
// the 200 MB booklet costs over the small one, and that cost as a share of the file's size: read
// by ranges, the big file should cost about what the small one does, nowhere near its own size.
//
//   node bench/mine/big-booklet.mjs [--mb 200]
import { closeSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { startPage } from '../../tests/page/harness.mjs';

const { values } = parseArgs({ options: { mb: { type: 'string', default: '200' } } });
const MB = Math.max(1, Number(values.mb) || 200);

/**
 * Writes a PDF of four small pages whose file also carries one large unused stream of `bytes`,
 * written in 1 MiB blocks so the benchmark itself never holds it whole.
 */
function writeBooklet(path, bytes) {
  const fd = openSync(path, 'w');
  let at = 0;
  const offsets = [];
  const put = (s) => { const b = Buffer.isBuffer(s) ? s : Buffer.from(s, 'latin1'); writeSync(fd, b); at += b.length; };
  const obj = (n, body) => { offsets[n] = at; put(`${n} 0 obj\n${body}\nendobj\n`); };
  put('%PDF-1.4\n%\u00e2\u00e3\u00cf\u00d3\n');
  obj(1, '<< /Type /Catalog /Pages 2 0 R >>');
  obj(2, '<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R 10 0 R] /Count 4 >>');
  obj(3, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  for (let k = 0; k < 4; k++) {
    const body = `0.2 0.4 0.7 rg 40 60 520 700 re f 1 g BT /F1 40 Tf 80 400 Td (Booklet page ${k + 1}) Tj ET`;
    obj(4 + 2 * k, `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents ${5 + 2 * k} 0 R >>`);
    obj(5 + 2 * k, `<< /Length ${body.length} >>\nstream\n${body}\nendstream`);
  }
  offsets[12] = at;
  put(`12 0 obj\n<< /Length ${bytes} >>\nstream\n`);
  const block = Buffer.alloc(1 << 20, 0x20);
  for (let left = bytes; left > 0; left -= block.length) put(left >= block.length ? block : block.subarray(0, left));
  put('\nendstream\nendobj\n');
  const xref = at;
  put(`xref\n0 13\n0000000000 65535 f \n`);
  for (let i = 1; i <= 12; i++) put(`${String(offsets[i]).padStart(10, '0')} 00000 n \n`);
  put(`trailer\n<< /Size 13 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  closeSync(fd);
  return at;
}

/** Peak and current resident memory of a process, in MiB, from /proc. */
function memoryOf(pid) {
  const s = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (k) => Number((s.match(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm')) || [])[1] || 0);
  return { peak: kb('VmHWM') / 1024, now: kb('VmRSS') / 1024 };
}

/** The Chromium renderer processes under `root` (this benchmark's own browser), from /proc. */
function renderersOf(root) {
  const kids = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  const out = [];
  const walk = (pid) => {
    for (const k of kids.get(pid) || []) {
      try { if (readFileSync(`/proc/${k}/cmdline`, 'utf8').includes('--type=renderer')) out.push(k); } catch { /* gone */ }
      walk(k);
    }
  };
  walk(root);
  return out;
}

/** The highest peak among `pids` (the page's renderer is the big one). */
const peakOf = (pids) => pids.map((p) => { try { return memoryOf(p); } catch { return { peak: 0, now: 0 }; } })
  .reduce((a, b) => (b.peak > a.peak ? b : a), { peak: 0, now: 0 });

/** Adds the file at `path` through a real file input, opens it, and reads the renderer's peak. */
async function measure(path) {
  const h = await startPage();
  try {
    const page = await h.open('/index.html');
    await page.waitForFunction(() => !!Velmora.UI2.current);
    const pid = renderersOf(process.pid);
    const before = pid.length ? peakOf(pid) : null;
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'file';
      input.id = 'benchFile';
      document.body.append(input);
      window.__added = new Promise((ok, no) => input.addEventListener('change', () => {
        Velmora.Mine.add(input.files[0], 'chem').then(ok, no);
      }, { once: true }));
    });
    const t0 = Date.now();
    await page.setInputFiles('#benchFile', path);
    const entry = await page.evaluate(() => window.__added);
    const addMs = Date.now() - t0;
    await page.evaluate((id) => Velmora.UI2R.openMine(id), entry.id);
    await page.waitForFunction(() => document.querySelector('#pages > .page.ready'), null, { timeout: 120000 });
    const openMs = Date.now() - t0 - addMs;
    const after = pid.length ? peakOf(renderersOf(process.pid)) : null;
    return { pid, before, after, addMs, openMs, pages: entry.pages };
  } finally {
    await h.close();
  }
}

const dir = mkdtempSync(join(tmpdir(), 'velmora-bench-mine-'));
try {
  const small = join(dir, 'small.pdf');
  const big = join(dir, 'big.pdf');
  const smallBytes = writeBooklet(small, 2 << 20);
  const bigBytes = writeBooklet(big, MB << 20);
  const a = await measure(small);
  const b = await measure(big);
  const row = (name, bytes, r) => `${name.padEnd(8)} ${(bytes / 1048576).toFixed(1).padStart(7)} MiB  peak ${r.after?.peak.toFixed(0).padStart(5)} MiB`
    + `  (at start ${r.before?.peak.toFixed(0)} MiB)  added in ${r.addMs} ms, first page ${r.openMs} ms`;
  console.log('own PDF in the reader: the page process\'s peak resident memory (Chromium renderer, VmHWM)');
  console.log(row('small', smallBytes, a));
  console.log(row('big', bigBytes, b));
  if (a.after && b.after) {
    const extra = b.after.peak - a.after.peak;
    console.log(`the big booklet costs ${extra.toFixed(0)} MiB over the small one: ${(100 * extra / (bigBytes / 1048576)).toFixed(1)} % of its own size`
      + ` (ratio of peaks ${(b.after.peak / a.after.peak).toFixed(2)})`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
