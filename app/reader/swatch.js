// The reader's colour swatch: one round button per colour, in the tools' colour dialog and in the
// note sheet. Its colour rides in `--sw` (the style sheet paints it), its name is what a screen
// reader says and the pointer shows.

/**
 * A swatch button for `hex` named `name`. In a radio group (`radio`, the note sheet) its state is
 * `aria-checked`; among toggle buttons (the colour dialog) it is `aria-pressed`.
 * @param {string} hex
 * @param {string} name
 * @param {{ on: boolean, radio?: boolean, pick: () => void }} opts
 */
export function swatch(hex, name, { on, radio = false, pick }) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'nzr-swatch';
  b.style.setProperty('--sw', hex);
  if (radio) b.setAttribute('role', 'radio');
  b.setAttribute(radio ? 'aria-checked' : 'aria-pressed', String(!!on));
  b.setAttribute('aria-label', name);
  b.title = name;
  b.addEventListener('click', pick);
  return b;
}
