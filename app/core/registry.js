// The page's module registry. Each module is one closure returning its interface object; `define`
// runs it and keeps the interface under the module's name. Modules defined earlier are reached by
// import, later ones at run time through the registry: `call('Library', 'current')` for a module
// this build has (a missing one is a fault: it is logged and the call throws), `maybe('Progress',
// 'stats')` for one named in `LATER`, whose absence is a known state of this build. When every
// module is defined, `publish` freezes the registry as `window.Velmora` for support staff and tests.

/** The live registry of module interfaces, by name. */
export const V = {};

/**
 * What this build does not have yet: whole modules ("Progress") and single operations of a module
 * that is here ("Reader.wire"). Only these may be absent without a fault. The screens leave out
 * what belongs to them (their menu entries, home rows and buttons); a call into anything else that
 * is not there writes "missing module: <name>.<op>" to the diagnostic log.
 */
export const LATER = Object.freeze([
  // The reader's screen and its parts beyond opening a document.
  'Reader.homeStats',
  // Online features beyond the account.
  'Compete', 'Reports',
]);

const later = new Set(LATER);
let report = () => {};

/** Where "missing module" lines go (the diagnostic log installs itself here). */
export function setReport(fn) { report = typeof fn === 'function' ? fn : () => {}; }

const present = (name, op) => typeof V[name]?.[op] === 'function';
const optional = (name, op) => later.has(name) || later.has(name + '.' + op);

function missing(name, op) {
  const line = 'missing module: ' + name + '.' + op;
  report(line);
  const e = new Error(line);
  e.name = 'MissingModule';
  return e;
}

/**
 * Calls operation `op` of module `name`. A module or operation that is not there is a fault of the
 * build: the line "missing module: <name>.<op>" goes to the diagnostic log and the call throws.
 */
export function call(name, op, ...args) {
  if (!present(name, op)) throw missing(name, op);
  return V[name][op](...args);
}

/**
 * Calls `op` of `name` when it is built; undefined when it is named in `LATER` and absent. Anything
 * not named there is called as by `call` (absent: logged and thrown).
 */
export function maybe(name, op, ...args) {
  if (present(name, op)) return V[name][op](...args);
  if (optional(name, op)) return undefined;
  throw missing(name, op);
}

/**
 * Whether `name` (or `name.op`) is in this build. Asking about something not named in `LATER` is
 * a fault (the answer would always be yes): it is logged, and the answer is what is there.
 */
export function built(name, op) {
  const here = op ? present(name, op) : !!V[name];
  if (!here && !(op ? optional(name, op) : later.has(name))) report('missing module: ' + name + '.' + (op || '*'));
  return here;
}

/**
 * Defines a module: runs its closure once and registers the interface it returns.
 * @template T
 * @param {string} name the module's name in capitals, as callers know it
 * @param {() => T} make the module's closure
 * @returns {T}
 */
export function define(name, make) {
  if (Object.hasOwn(V, name)) throw new Error(`module ${name} defined twice`);
  const api = make();
  V[name] = api;
  return api;
}

/** Freezes the registry and makes it reachable as `window.Velmora`. */
export function publish() {
  const frozen = Object.freeze({ ...V });
  Object.defineProperty(window, 'Velmora', { value: frozen, enumerable: false, configurable: false, writable: false });
  return frozen;
}
