// The layer above everything: one short notice at a time and the dialogs. It lets the pointer
// through except on its own children.
import { diag } from '../core/core.js';
import { LANG, RTL } from '../core/ui2-en.js';

/**
 * @param {{ kit: (key: string) => Element, still: () => boolean }} deps
 */
export function makeLayer({ kit, still }) {
  let layer = null;
  let note = null;
  let noteTimer = 0;

  /** The layer element, made on first use. */
  function el() {
    if (layer && layer.isConnected) return layer;
    layer = document.createElement('div');
    layer.className = 'nz nz-layer';
    layer.dir = RTL ? 'rtl' : 'ltr';
    layer.lang = LANG;
    document.body.appendChild(layer);
    return layer;
  }

  /** A short notice for 2800 ms; a new one replaces the text and restarts the time. */
  function toast(text) {
    el();
    if (!note || !note.isConnected) {
      note = document.createElement('div');
      note.className = 'nz-toast';
      note.setAttribute('role', 'status');
      note.setAttribute('aria-live', 'polite');
      layer.appendChild(note);
    }
    note.textContent = String(text ?? '');
    void note.offsetWidth; // start the fade from the hidden state
    note.classList.add('nz-on');
    clearTimeout(noteTimer);
    noteTimer = setTimeout(() => note.classList.remove('nz-on'), 2800);
  }

  const ACTION_KIT = { destructive: 'btn-destructive-default', outline: 'btn-outline-default', default: 'btn-default-default' };

  /**
   * A dialog with a title, an optional description and body, and its actions. An action's
   * `onClick` returning false keeps the dialog open; one that throws shows its message.
   * @returns {{ close: () => void, el: Element, box: Element }}
   */
  function dialog({ title = '', desc, body, actions, onClose } = {}) {
    const root = kit('dialog');
    const box = root.querySelector('[data-slot="dialog-content"]');
    const h = root.querySelector('[data-slot="dialog-title"]');
    const p = root.querySelector('[data-slot="dialog-description"]');
    const slot = root.querySelector('[data-slot="dialog-body"]');
    const foot = root.querySelector('[data-slot="dialog-footer"]');
    const uid = 'dlg' + Math.random().toString(36).slice(2, 8);
    h.textContent = title;
    h.id = uid + 't';
    box.setAttribute('aria-labelledby', h.id);
    if (desc) { p.textContent = desc; p.id = uid + 'd'; box.setAttribute('aria-describedby', p.id); } else p.remove();
    if (body) slot.appendChild(body);
    const opener = document.activeElement;
    let closed = false;

    function close() {
      if (closed) return;
      closed = true;
      root.classList.add('nz-closing');
      root.inert = true;
      document.removeEventListener('keydown', onKey, true);
      const done = () => {
        root.remove();
        if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus({ preventScroll: true });
        try { onClose?.(); } catch (e) { diag('dialog: ' + (e?.message || e)); }
      };
      if (still()) { done(); return; }
      let t = 0;
      const end = () => { clearTimeout(t); box.removeEventListener('animationend', end); done(); };
      box.addEventListener('animationend', end);
      t = setTimeout(end, 260);
    }

    const list = actions && actions.length ? actions : [{ label: 'حسنًا' }];
    for (const a of list) {
      const b = kit(ACTION_KIT[a.variant] || ACTION_KIT.default);
      b.textContent = a.label;
      if (a.id) b.id = a.id;
      b.addEventListener('click', async () => {
        if (b.disabled) return;
        b.disabled = true;
        let r;
        try { r = await a.onClick?.(b); } catch (e) {
          b.disabled = false;
          toast(e?.message || String(e));
          return;
        }
        b.disabled = false;
        if (r !== false) close();
      });
      foot.appendChild(b);
    }
    root.querySelector('[data-slot="dialog-close"]').addEventListener('click', close);
    root.querySelector('[data-slot="dialog-overlay"]').addEventListener('click', close);
    function onKey(e) {
      if (e.key !== 'Escape' || closed) return;
      const open = [...el().querySelectorAll('.nz-dlg:not(.nz-closing)')];
      if (open[open.length - 1] !== root) return;
      e.stopPropagation();
      close();
    }
    document.addEventListener('keydown', onKey, true);
    el().appendChild(root);
    (foot.querySelector('button') || box).focus?.({ preventScroll: true });
    return { close, el: root, box };
  }

  /** A dialog asking to confirm: the action `yes` running `onYes`, and "إلغاء". */
  function confirmDialog(title, description, yes, onYes, destructive) {
    return dialog({
      title, desc: description,
      actions: [
        { label: yes, variant: destructive ? 'destructive' : 'default', onClick: onYes },
        { label: 'إلغاء', variant: 'outline' },
      ],
    });
  }

  return { el, toast, dialog, confirmDialog };
}
