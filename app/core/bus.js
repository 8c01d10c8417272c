// The page's event bus: modules announce what happened ("grade", "bookkept", "look", "show"...)
// and any screen may listen and stop listening. Calls go through the registry; news goes here.
// A listener is removed with the function `on` returns, or all at once with an AbortSignal
// (`{ signal }`), so a screen that leaves aborts one controller and hears nothing more.

/**
 * A new bus. `on(name, fn, { signal, once })` adds a listener and returns its remover; `off(name,
 * fn)` removes it; `emit(name, ...args)` calls the listeners of `name` in the order they were
 * added, each in its own try (a failing listener is reported through `onError` and the next runs).
 */
export function makeBus({ onError } = {}) {
  const map = new Map(); // name → Set of entries { fn, once }

  function off(name, fn) {
    const set = map.get(name);
    if (!set) return;
    for (const e of set) if (e.fn === fn) set.delete(e);
    if (!set.size) map.delete(name);
  }

  function on(name, fn, { signal, once = false } = {}) {
    if (typeof fn !== 'function') throw new TypeError('bus listener for ' + name + ' is not a function');
    if (signal?.aborted) return () => {};
    const entry = { fn, once };
    if (!map.has(name)) map.set(name, new Set());
    map.get(name).add(entry);
    const remove = () => {
      const set = map.get(name);
      if (!set) return;
      set.delete(entry);
      if (!set.size) map.delete(name);
    };
    signal?.addEventListener('abort', remove, { once: true });
    return remove;
  }

  function emit(name, ...args) {
    const set = map.get(name);
    if (!set) return;
    for (const e of [...set]) {
      if (!set.has(e)) continue; // removed by an earlier listener of this very event
      if (e.once) set.delete(e);
      try { e.fn(...args); } catch (err) { onError?.(name, err); }
    }
    if (!set.size) map.delete(name);
  }

  /** How many listeners `name` has (for tests and the diagnostics). */
  const count = (name) => map.get(name)?.size || 0;

  return { on, off, emit, count };
}
