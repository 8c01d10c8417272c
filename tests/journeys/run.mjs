// Runs the journeys in one process, so that they share one display and one web service:
//   node tests/journeys/run.mjs                 every *.journey.mjs here, in name order
//   node tests/journeys/run.mjs landing         only landing.journey.mjs
// (`make test-journeys` runs them all.) Screenshots: build/journeys/<journey>/.
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const wanted = process.argv.slice(2);
const files = readdirSync(here).filter((f) => f.endsWith('.journey.mjs')).sort()
  .filter((f) => !wanted.length || wanted.includes(f.replace(/\.journey\.mjs$/, '')));
if (!files.length) {
  console.error(`no journey matches ${wanted.join(', ')}`);
  process.exit(2);
}
for (const f of files) await import(pathToFileURL(join(here, f)).href);
