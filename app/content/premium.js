// Premium: where each tool of the app works. Every tool is free; this list only says, per grade,
// whether a tool is available now, coming ("قريبًا") or not shown, and for which subjects, so a
// student is never offered something their grade does not have yet. The same file carries the
// competition's prizes, the home's seasons and the events. It ships with the app and a signed
// content release replaces it (a higher version wins), without an app update.
import { define, V } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { versionedFile } from './versioned-file.js';

export const STATUS = Object.freeze(['available', 'soon', 'none']);
const FEATURE_ID = /^[a-z0-9_-]{2,30}$/;
const INVALID = 'قائمة المزايا غير صالحة';
const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isList = (v) => v === undefined || v === null || (Array.isArray(v) && v.every((s) => typeof s === 'string'));

/** An empty list in force when the built-in one is broken: every tool reads `none`. */
export const EMPTY_CONFIG = Object.freeze({ schema: 1, kind: 'premium-config', version: 0, features: [], grades: {} });

/** Whether the availability file is well formed. */
export function valid(file) {
  if (!isObj(file) || file.kind !== 'premium-config') return false;
  if (!Number.isInteger(file.version) || file.version < 0) return false;
  if (!Array.isArray(file.features)) return false;
  for (const f of file.features) if (!isObj(f) || typeof f.id !== 'string' || !FEATURE_ID.test(f.id)) return false;
  if (!isObj(file.grades)) return false;
  for (const perGrade of Object.values(file.grades)) {
    if (!isObj(perGrade)) return false;
    for (const a of Object.values(perGrade)) {
      if (!isObj(a)) return false;
      if (a.status !== undefined && !STATUS.includes(a.status)) return false;
      if (!isList(a.subjects) || !isList(a.soon)) return false;
    }
  }
  if (file.events !== undefined && !Array.isArray(file.events)) return false;
  return true;
}

// A date without a time is a whole day: an event that ends on the 30th still runs on the 30th.
function endOf(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text));
  if (m) return new Date(+m[1], +m[2] - 1, +m[3] + 1).getTime();
  return Date.parse(text);
}
function startOf(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text));
  if (m) return new Date(+m[1], +m[2] - 1, +m[3]).getTime();
  return Date.parse(text);
}

/** @param {typeof KV} [kv] */
export function makePremium(kv = KV) {
  let cfg = EMPTY_CONFIG;
  let byId = new Map();
  let byPage = new Map();

  function use(file) {
    cfg = file;
    byId = new Map(cfg.features.map((f) => [f.id, f]));
    byPage = new Map();
    for (const f of cfg.features) if (f.page && !byPage.has(f.page)) byPage.set(f.page, f);
  }

  const file = versionedFile({ kv, key: KEYS.premiumCfg, valid, empty: EMPTY_CONFIG, invalid: INVALID, use });

  async function init(seed) {
    await file.init(seed);
    return cfg;
  }

  /** A verified release's file: throws when invalid; false when not newer; else in force and kept. */
  const apply = (next) => file.apply(next);

  const gradeArg = (g) => (g === undefined ? V.Library.grade : g);

  /** The tool's availability in the grade (default: the grade in force). */
  function at(featureId, grade) {
    const a = cfg.grades[gradeArg(grade)]?.[featureId];
    return {
      status: STATUS.includes(a?.status) ? a.status : 'none',
      subjects: Array.isArray(a?.subjects) ? a.subjects : [],
      soon: Array.isArray(a?.soon) ? a.soon : [],
    };
  }

  /** Available in the grade, for this subject (or for every subject when none is listed). */
  function allows(featureId, subject, grade) {
    const a = at(featureId, grade);
    return a.status === 'available' && (a.subjects.length === 0 || a.subjects.includes(subject));
  }

  /** The feature whose screen is `page`, else the feature with that id. */
  const ofPage = (page) => byPage.get(page) || null;
  const feature = (id) => byId.get(id) || null;

  /** The page's tool exists and is not available in the grade. */
  function soon(page, grade) {
    const f = ofPage(page) || feature(page);
    return !!f && at(f.id, grade).status !== 'available';
  }

  /** Events of the grade not yet ended, by start. */
  function events(grade, now = Date.now()) {
    const g = gradeArg(grade);
    const list = [];
    for (const e of Array.isArray(cfg.events) ? cfg.events : []) {
      if (!isObj(e) || typeof e.id !== 'string' || typeof e.title !== 'string') continue;
      const s = startOf(e.starts);
      const end = endOf(e.ends);
      if (!Number.isFinite(s) || !Number.isFinite(end)) continue;
      if (Array.isArray(e.grades) && !e.grades.includes(g)) continue;
      if (end > now) list.push({ e, s });
    }
    return list.sort((a, b) => a.s - b.s).map((x) => x.e);
  }

  return {
    init, apply, valid, at, allows, soon, ofPage, feature, events,
    get version() { return cfg.version; },
    get config() { return cfg; },
  };
}

export const Premium = define('Premium', () => makePremium());
