// The rules a booklet meets before any file is read: its shown name, the PDF signature, its id and
// the size shown on its card.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clean, looksPdf, newId } from './mine.js';
import { sizeText } from './mine-picker.js';

test('a file name is shown without folders, ".pdf", controls or reordering marks, 80 characters at most', () => {
  const cases = [
    ['ملزمة الكيمياء.pdf', 'ملزمة الكيمياء', 'the extension goes, any case'],
    ['C:\\Users\\ali\\Desktop\\فيزياء.PDF', 'فيزياء', 'a Windows path'],
    ['/home/ali/docs/notes.Pdf', 'notes', 'a POSIX path'],
    ['\u202eFDP.exe\u202c.pdf', 'FDP.exe', 'a right-to-left override cannot reorder the screen'],
    ['a\u2066b\u2069\u200f c\u0007.pdf', 'ab c', 'isolates, marks and control characters'],
    ['  lots   of\t\tspace  .pdf', 'lots of space', 'white space collapsed and trimmed'],
    ['\u202e\u200f.pdf', 'ملزمتي', 'nothing left: the default name'],
    ['', 'ملزمتي', 'no name at all'],
    ['س'.repeat(90) + '.pdf', 'س'.repeat(80), 'cut to 80 characters'],
  ];
  for (const [raw, want, why] of cases) assert.equal(clean(raw), want, why);
});

test('the PDF signature is looked for within the first 1024 bytes only', () => {
  const bytes = (s) => new Uint8Array(Buffer.from(s, 'latin1'));
  const cases = [
    ['%PDF-1.7\n', true, 'at the start'],
    ['\xef\xbb\xbf junk %PDF-1.4', true, 'after a few bytes of junk'],
    [' '.repeat(1019) + '%PDF-', true, 'ending exactly at byte 1024'],
    [' '.repeat(1020) + '%PDF-', false, 'past the first 1024 bytes'],
    ['\x89PNG\r\n\x1a\n', false, 'a picture named .pdf'],
    ['%PDF', false, 'the dash is part of the signature'],
    ['', false, 'empty'],
  ];
  for (const [s, want, why] of cases) assert.equal(looksPdf(bytes(s)), want, why);
});

test('ids are sixteen lowercase letters and digits, and do not repeat', () => {
  const ids = new Set(Array.from({ length: 500 }, newId));
  assert.equal(ids.size, 500);
  for (const id of ids) assert.match(id, /^[a-z0-9]{16}$/);
});

test('a card gives whole mebibytes from one up, else whole kibibytes of at least one', () => {
  const cases = [[0, '١ ك.ب'], [500, '١ ك.ب'], [2048, '٢ ك.ب'], [1048575, '١٠٢٣ ك.ب'], [1048576, '١ م.ب'], [209715200, '٢٠٠ م.ب']];
  for (const [bytes, want] of cases) assert.equal(sizeText(bytes), want, String(bytes));
});
