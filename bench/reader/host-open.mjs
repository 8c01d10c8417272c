// One look at the reader in the real desktop host under Xvfb: the chemistry book opens from its
// pieces served on the books address (loopback, port 8787, as the build's settings say) and the
// PDF engine runs in a real worker, not on the page's thread.
//
//   node bench/reader/host-open.mjs     (needs make build: build/bin/velmora_page_host, build/books)
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, normalize, sep } from 'node:path';
import { createInterface } from 'node:readline';
import { ROOT } from '../../tests/page/harness.mjs';

const HOST = join(ROOT, 'build', 'bin', 'velmora_page_host');
const BOOKS = join(ROOT, 'build', 'books');
let served = 0;
const server = createServer(async (req, res) => {
  const file = normalize(join(BOOKS, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
  const cors = { 'access-control-allow-origin': '*' };
  if (!file.startsWith(BOOKS + sep)) { res.writeHead(404, cors).end(); return; }
  try {
    const body = await readFile(file);
    served++;
    res.writeHead(200, { ...cors, 'content-type': 'application/octet-stream', 'content-length': body.length });
    res.end(body);
  } catch { res.writeHead(404, cors).end(); }
});
await new Promise((ok) => server.listen(8787, '127.0.0.1', ok));

const display = ':' + (150 + (process.pid % 50));
const xvfb = spawn('/usr/bin/Xvfb', [display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
const home = await mkdtemp(join(tmpdir(), 'velmora-reader-host-'));
await new Promise((ok) => setTimeout(ok, 500));
const child = spawn(HOST, [], { env: { ...process.env, DISPLAY: display, XDG_DATA_HOME: home, XDG_CACHE_HOME: home, XDG_RUNTIME_DIR: home }, stdio: ['pipe', 'pipe', 'inherit'] });
child.on('exit', (code) => { if (process.env.DEBUG) console.error('host exited', code); });
const waiting = new Map();
let loaded;
const ready = new Promise((ok) => { loaded = ok; });
createInterface({ input: child.stdout }).on('line', (line) => {
  if (process.env.DEBUG) console.error(line.slice(0, 300));
  const [kind, a, b] = line.split('\t');
  if (kind === 'loaded') loaded();
  if ((kind === 'result' || kind === 'error') && waiting.has(a)) {
    const { ok, no } = waiting.get(a);
    waiting.delete(a);
    if (kind === 'result') ok(JSON.parse(b)); else no(new Error(b));
  }
});
let n = 0;
const ask = (body) => new Promise((ok, no) => {
  const id = String(++n);
  waiting.set(id, { ok, no });
  child.stdin.write(`eval\t${id}\t${body.replace(/\n/g, ' ')}\n`);
});

try {
  await ready;
  if (process.env.DEBUG) console.error(await ask(`await Velmora.KV.ready; return { base: Velmora.Offline.base, has: Velmora.Offline.has('chem-6sci-2025'), keys: Object.keys(Velmora) };`));
  const got = await ask(`
    await Velmora.KV.ready;
    for (let i = 0; i < 100 && !Velmora.Offline.has('chem-6sci-2025'); i++) await new Promise((ok) => setTimeout(ok, 50));
    const t0 = performance.now();
    await Velmora.Reader.openReader({ id: 'chem-6sci-2025', title: 'الكيمياء', textbook: true }, { n: 2 });
    const canvas = document.querySelector('#pages canvas');
    const card = document.querySelector('#load');
    return { page: canvas?.dataset.page || null, error: card.hidden ? '' : card.dataset.code, ms: Math.round(performance.now() - t0),
      engine: Velmora.Engine.st.engine, mainThreadWorker: typeof globalThis.pdfjsWorker !== 'undefined',
      status: await Velmora.Offline.status('chem-6sci-2025'), kv: Velmora.KV.mode(), ua: navigator.userAgent };
  `);
  console.log(JSON.stringify({ ...got, piecesServed: served }, null, 1));
} finally {
  child.kill();
  xvfb.kill();
  server.close();
  await rm(home, { recursive: true, force: true });
}
