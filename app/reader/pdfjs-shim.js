// Added before the PDF engine and its worker: the engine relies on Map/WeakMap getOrInsert and on
// async iteration of ReadableStream, which some web views (WebKitGTK 2.50) still lack.
(function () {
  for (const C of [Map, WeakMap]) {
    const p = C.prototype;
    if (!p.getOrInsert) {
      Object.defineProperty(p, 'getOrInsert', {
        configurable: true, writable: true,
        value(key, value) { if (!this.has(key)) this.set(key, value); return this.get(key); },
      });
    }
    if (!p.getOrInsertComputed) {
      Object.defineProperty(p, 'getOrInsertComputed', {
        configurable: true, writable: true,
        value(key, make) { if (!this.has(key)) this.set(key, make(key)); return this.get(key); },
      });
    }
  }
  const RS = typeof ReadableStream === 'function' ? ReadableStream.prototype : null;
  if (RS && !RS.values) {
    const values = function ({ preventCancel = false } = {}) {
      const reader = this.getReader();
      return {
        async next() {
          const r = await reader.read();
          if (r.done) reader.releaseLock();
          return r;
        },
        async return(value) {
          if (!preventCancel) await reader.cancel(value);
          reader.releaseLock();
          return { done: true, value };
        },
        [Symbol.asyncIterator]() { return this; },
      };
    };
    Object.defineProperty(RS, 'values', { configurable: true, writable: true, value: values });
    if (!RS[Symbol.asyncIterator]) {
      Object.defineProperty(RS, Symbol.asyncIterator, { configurable: true, writable: true, value: values });
    }
  }
})();
