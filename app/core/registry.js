// The page's module registry. Each module is one closure returning its interface object; `define`
// runs it and keeps the interface under the module's name. Modules defined later are reached at run
// time through `V` (always guarded: `V.Library?.current()`), earlier ones by import. When every
// module is defined, `publish` freezes the registry as `window.Velmora` for support staff and tests.

/** The live registry of module interfaces, by name. */
export const V = {};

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
