#!/usr/bin/env node
// Writes the site's update file, download/latest.json: one release record per
// desktop platform (the Windows build reads `windows`, the Linux build `linux`).
//
// Usage: node tools/release/write-update-file.mjs --site build/site --code N --version V [--notes TEXT]
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: {
    site: { type: 'string', default: 'build/site' },
    code: { type: 'string', default: '1' },
    version: { type: 'string', default: '0.0.0' },
    notes: { type: 'string', default: '' },
  },
});
const code = Number.parseInt(values.code, 10);
if (!Number.isInteger(code) || code < 0) throw new Error('--code must be a whole number');
const record = (file) => ({
  code, version: values.version, ...(values.notes ? { notes: values.notes } : {}), url: `/download/${file}`,
});
const update = {
  windows: record(`velmora-${values.version}-setup.exe`),
  linux: record(`velmora-${values.version}-linux.tar.gz`),
};
await mkdir(path.join(values.site, 'download'), { recursive: true });
await writeFile(path.join(values.site, 'download', 'latest.json'), JSON.stringify(update, null, 2) + '\n');
console.log(`update file: ${path.join(values.site, 'download', 'latest.json')} (code ${code}, version ${values.version})`);
