// Host start benchmark: time from launching to the page's load, for the desktop host with the
// built page against a bare WebKitGTK window with an empty page (the floor), and the time to
// serve the largest built-in file. Builds its executables in the project's CMake build first.
//
//   node bench/host-start/run.mjs [rounds]
// VELMORA_CMAKE_DIR and VELMORA_BIN_DIR point it at another build than build/cmake, build/bin.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeUser, startHost, startXvfb, until } from '../../host/tests/xvfb/harness.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const CMAKE_DIR = process.env.VELMORA_CMAKE_DIR || join(ROOT, 'build', 'cmake');
const BIN = process.env.VELMORA_BIN_DIR || join(ROOT, 'build', 'bin');
const rounds = Number(process.argv[2] || 5);

execFileSync('cmake', ['--build', CMAKE_DIR, '--target', 'velmora_bench_floor', 'velmora_bench_host',
  'velmora_bench_serve'], { stdio: 'inherit' });

async function timeToLoad(bin, display) {
  const user = makeUser(display);
  // Both sides get the renderer the host picks for itself on a machine without a GPU.
  if (!existsSync('/dev/dri')) user.env.WEBKIT_DISABLE_DMABUF_RENDERER = '1';
  const started = performance.now();
  const host = startHost(bin, user);
  await until(() => host.line('loaded'), `${bin} to load`);
  const spent = performance.now() - started;
  host.kill();
  await host.exited;
  user.remove();
  return spent;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const xvfb = await startXvfb();
try {
  const floor = [];
  const host = [];
  for (let i = 0; i < rounds; i += 1) {
    floor.push(await timeToLoad(join(BIN, 'velmora_bench_floor'), xvfb.display));
    host.push(await timeToLoad(join(BIN, 'velmora_bench_host'), xvfb.display));
  }
  const [, path, size, raw, ms] = execFileSync(join(BIN, 'velmora_bench_serve'), { encoding: 'utf8' })
    .trim().split('\t');
  const f = median(floor);
  const h = median(host);
  console.log(`start to load, median of ${rounds}: bare web view ${f.toFixed(0)} ms, host ${h.toFixed(0)} ms, ` +
    `ratio ${(h / f).toFixed(2)} (goal <= 1.10)`);
  console.log(`  bare web view: ${floor.map((v) => v.toFixed(0)).join(' ')} ms`);
  console.log(`  host:          ${host.map((v) => v.toFixed(0)).join(' ')} ms`);
  console.log(`serve the largest built-in file ${path} (${size} brotli bytes -> ${raw} bytes): ${ms} ms`);
} finally {
  xvfb.stop();
}
