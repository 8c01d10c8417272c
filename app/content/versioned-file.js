// A versioned data file that ships built in and gives way to a newer one from a verified content
// release, kept on the device under its owner's key. The availability matrix and the removed
// topics both follow this rule; each module keeps its own key, validation and indexes (`use`).

/**
 * @param {object} o
 * @param {{get: Function, set: Function}} o.kv the store
 * @param {string} o.key the owner's storage key for the kept file
 * @param {(file: any) => boolean} o.valid the owner's validation
 * @param {object} o.empty the file in force when the built-in one is invalid
 * @param {string} o.invalid the message when a release's file is invalid
 * @param {(file: object) => void} o.use puts a file in force
 */
export function versionedFile({ kv, key, valid, empty, invalid, use }) {
  let version = -Infinity;
  const take = (file) => { version = file.version; use(file); };
  return {
    /** The built-in file (or the empty one), then the kept one when it is valid and newer. */
    async init(seed) {
      take(valid(seed) ? seed : empty);
      let kept;
      try { kept = await kv.get(key); } catch {}
      if (valid(kept) && kept.version > version) take(kept);
    },
    /** A verified release's file: throws when invalid; false when not newer; else in force and kept. */
    apply(file) {
      if (!valid(file)) throw new Error(invalid);
      if (file.version <= version) return false;
      take(file);
      Promise.resolve().then(() => kv.set(key, file)).catch(() => {});
      return true;
    },
  };
}
