// The look: seven colours in light and dark, interface motion, button sounds, the navigation
// style and the floating continue button, kept in one record (`ui2:exp`) and applied to the
// document element as attributes and classes the style sheets read. The pictures drawn in violet
// are repainted on the device for the chosen colour.
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { diag, reduceMotion } from '../core/core.js';
import { artFor } from './art.js';

/** The seven colours: name and nine tokens (primary … muted-foreground) for light and dark. */
export const ACCENTS = Object.freeze({
  violet: { name: 'بنفسجي', light: ['#7655ce', '#f0eafa', '#f0edf9', '#f7f5fe', '#ffffff', '#f0eefa', '#e5e3f2', '#292636', '#6e6a78'], dark: ['#b099ed', '#2a2145', '#1d1533', '#10091f', '#1b1430', '#221a3a', '#2c2347', '#f3efff', '#b9aedb'] },
  blue: { name: 'أزرق', light: ['#2f63c4', '#e4eefe', '#e5eeff', '#f3f7fe', '#ffffff', '#eaf0fb', '#dee6f3', '#212937', '#666d7a'], dark: ['#88a7dd', '#152748', '#0b1a36', '#040d21', '#0b1932', '#10203d', '#17294a', '#ebf2fe', '#9fb7e0'] },
  green: { name: 'أخضر', light: ['#28765a', '#e3f1ea', '#e3f2eb', '#f0faf5', '#ffffff', '#eaf3ee', '#dde8e3', '#202c26', '#65706b'], dark: ['#6cc49e', '#102f22', '#062116', '#02120a', '#071f15', '#0a271b', '#123124', '#e9f5ef', '#9dbfae'] },
  teal: { name: 'فيروزي', light: ['#16717f', '#e1f0f3', '#e2f1f4', '#eff9fb', '#ffffff', '#e9f2f4', '#dce8ea', '#1e2b2e', '#646f71'], dark: ['#6cbfcc', '#092e33', '#022024', '#001114', '#031e22', '#05252a', '#0c3035', '#e8f5f7', '#99bec4'] },
  rose: { name: 'وردي', light: ['#b3395f', '#fee6eb', '#fee7eb', '#fff4f5', '#ffffff', '#faecee', '#f2e0e3', '#352327', '#79686b'], dark: ['#ee87a9', '#411927', '#300e1a', '#1d050d', '#2d0d19', '#36121f', '#431b29', '#feedf1', '#d9a5b4'] },
  orange: { name: 'برتقالي', light: ['#a94e1c', '#fde8df', '#fee9e0', '#fef4f0', '#ffffff', '#faede7', '#f1e1da', '#35241d', '#786962'], dark: ['#e59a68', '#401e03', '#2e1300', '#1b0800', '#2c1100', '#361701', '#422005', '#feeee4', '#d7ab8f'] },
  slate: { name: 'رصاصي', light: ['#475569', '#eaedf2', '#ebeef3', '#f5f7fa', '#ffffff', '#eef0f3', '#e3e5e9', '#26292d', '#6a6d70'], dark: ['#98a8bd', '#222932', '#161c23', '#0a0e14', '#151a21', '#1b2129', '#242b34', '#eff2f6', '#aeb7c2'] },
});
export const TOKENS = ['primary', 'secondary', 'lavender', 'background', 'card', 'muted', 'border', 'foreground', 'muted-foreground'];

/** Hue shift (degrees) and chroma scale from violet, per colour. */
export const ART_HUE = Object.freeze({
  blue: [-31, 0.904], green: [-126, 0.494], teal: [-81, 0.457], rose: [73, 0.892], orange: [114, 0.749], slate: [-35, 0.209],
});

export const DEFAULT_EXP = Object.freeze({ sound: false, motion: true, dark: false, accent: 'violet', nav: 'bar', cont: true });

/** A stored record made sound: an old accent "night" is violet in the dark; `nightAuto` is gone. */
export function normaliseExp(rec) {
  const e = { ...DEFAULT_EXP, ...(rec && typeof rec === 'object' ? rec : {}) };
  if (e.accent === 'night') { e.accent = 'violet'; e.dark = true; }
  delete e.nightAuto;
  return e;
}

// ---- colour science: sRGB ↔ OKLab ----------------------------------------------------------

const TO_LIN = new Float32Array(256);
for (let i = 0; i < 256; i++) { const c = i / 255; TO_LIN[i] = c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; }
const TO_8 = new Uint8ClampedArray(4097);
for (let i = 0; i <= 4096; i++) {
  const c = i / 4096;
  TO_8[i] = Math.round(255 * (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055));
}
const to8 = (c) => TO_8[c <= 0 ? 0 : c >= 1 ? 4096 : Math.round(c * 4096)];
const VIOLET_HUE = (-68 * Math.PI) / 180;

/**
 * Recolours RGBA pixels in place from `row0` to `row1` (exclusive): hues within 0.7 rad of violet
 * turn fully by `shift` with chroma scaled by `scale`, beyond 1.05 rad not at all, linear between.
 */
export function recolourRows(px, width, row0, row1, shiftDeg, scale) {
  const shift = (shiftDeg * Math.PI) / 180;
  for (let i = row0 * width * 4, end = row1 * width * 4; i < end; i += 4) {
    const r = TO_LIN[px[i]]; const g = TO_LIN[px[i + 1]]; const b = TO_LIN[px[i + 2]];
    const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
    const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
    const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
    const C = Math.hypot(A, B);
    if (C < 0.004) continue;
    const h = Math.atan2(B, A);
    let d = Math.abs(h - VIOLET_HUE);
    if (d > Math.PI) d = 2 * Math.PI - d;
    const w = d <= 0.7 ? 1 : d >= 1.05 ? 0 : (1.05 - d) / 0.35;
    if (!w) continue;
    const h2 = h + w * shift;
    const C2 = C * (1 + w * (scale - 1));
    const a2 = C2 * Math.cos(h2); const b2 = C2 * Math.sin(h2);
    const l2 = (L + 0.3963377774 * a2 + 0.2158037573 * b2) ** 3;
    const m2 = (L - 0.1055613458 * a2 - 0.0638541728 * b2) ** 3;
    const s2 = (L - 0.0894841775 * a2 - 1.291485548 * b2) ** 3;
    px[i] = to8(4.0767416621 * l2 - 3.3077115913 * m2 + 0.2309699292 * s2);
    px[i + 1] = to8(-1.2684380046 * l2 + 2.6097574011 * m2 - 0.3413193965 * s2);
    px[i + 2] = to8(-0.0041960863 * l2 - 0.7034186147 * m2 + 1.707614701 * s2);
  }
}

const yieldNow = () => new Promise((ok) => setTimeout(ok, 0));
const idle = () => new Promise((ok) => (typeof requestIdleCallback === 'function'
  ? requestIdleCallback(() => ok(), { timeout: 600 }) : setTimeout(ok, 80)));

/**
 * @param {{ root: () => Element|null }} opts
 */
export function makeLook({ still }) {
  const exp = { ...DEFAULT_EXP };
  const de = () => document.documentElement;

  // ---- pictures ----
  const failed = new Set();
  // Recoloured pictures, made for one colour in one look (light or dark) at a time.
  let made = { key: null, urls: {} };
  let request = 0;
  let holdRepaint = false;

  const pictures = () => [...document.querySelectorAll('img[data-art]')];
  const drawn = () => artFor(!!exp.dark);
  const show = (imgs, urls, fade) => {
    const base = drawn();
    for (const img of imgs) {
      const src = urls[img.dataset.art] || base[img.dataset.art];
      if (img.getAttribute('src') !== src) img.setAttribute('src', src);
      img.style.transition = fade && !still() ? 'opacity 260ms ease' : '';
      img.style.opacity = '';
    }
  };

  async function paintArt(name, accent, token) {
    const [shift, scale] = ART_HUE[accent];
    const img = new Image();
    img.src = drawn()[name];
    await img.decode();
    const w = img.naturalWidth || 640; const h = img.naturalHeight || 480;
    const cv = document.createElement('canvas');
    cv.width = w; cv.height = h;
    const cx = cv.getContext('2d', { willReadFrequently: true });
    cx.drawImage(img, 0, 0, w, h);
    const data = cx.getImageData(0, 0, w, h);
    let last = performance.now();
    for (let y = 0; y < h; y += 4) {
      recolourRows(data.data, w, y, Math.min(h, y + 4), shift, scale);
      if (performance.now() - last > 4) {
        await yieldNow();
        if (token !== request) throw new Error('another colour');
        last = performance.now();
      }
    }
    cx.putImageData(data, 0, 0);
    const blob = await new Promise((ok) => cv.toBlob(ok, 'image/webp', 0.9));
    if (!blob) throw new Error('no image encoder');
    return URL.createObjectURL(blob);
  }

  /** Shows the pictures in the chosen colour, making the recoloured ones when needed. */
  async function repaint() {
    if (holdRepaint) return;
    const accent = exp.accent in ACCENTS ? exp.accent : 'violet';
    const imgs = pictures();
    if (accent === 'violet' || failed.has(accent)) { request += 1; show(imgs, {}, false); return; }
    const key = accent + (exp.dark ? ':dark' : ':light');
    const names = [...new Set(imgs.map((i) => i.dataset.art))].filter((n) => n in drawn());
    if (made.key === key && names.every((n) => made.urls[n])) { show(imgs, made.urls, false); return; }
    for (const img of imgs) img.style.opacity = '0';
    const token = ++request;
    try {
      await idle();
      if (token !== request) return;
      if (made.key !== key) {
        for (const u of Object.values(made.urls)) URL.revokeObjectURL(u);
        made = { key, urls: {} };
      }
      for (const n of names) {
        if (!made.urls[n]) {
          const u = await paintArt(n, accent, token);
          if (token !== request) { URL.revokeObjectURL(u); return; }
          made.urls[n] = u;
        }
      }
      show(pictures(), made.urls, true);
    } catch (e) {
      if (token !== request) return;
      failed.add(accent);
      diag('look: ' + (e?.message || e));
      show(pictures(), {}, false);
    }
  }

  // ---- applying ----
  const SOUND_LABELS = ['تشغيل الصوت', 'إيقاف الصوت', 'تشغيل أصوات الأزرار'];

  /** Puts the record on the document element and repaints the pictures. */
  function applyExp(setIcon, byLabel) {
    const el = de();
    el.dataset.motion = exp.motion ? 'on' : 'off';
    el.dataset.accent = exp.accent in ACCENTS ? exp.accent : 'violet';
    el.classList.toggle('n-dark', !!exp.dark);
    el.classList.toggle('n-light', !exp.dark);
    el.dataset.nav = exp.nav === 'side' ? 'side' : 'bar';
    if (setIcon && byLabel) {
      const buttons = new Set([...document.querySelectorAll('button[data-sound]'), ...byLabel(document, SOUND_LABELS)]);
      for (const b of buttons) setIcon(b, exp.sound ? 'Volume2' : 'VolumeX');
    }
    repaint();
  }

  async function load() {
    let rec;
    try { rec = await KV.get(KEYS.look); } catch { rec = undefined; }
    Object.assign(exp, normaliseExp(rec));
    for (const k of Object.keys(exp)) if (!(k in DEFAULT_EXP)) delete exp[k];
  }

  /** Changes one field, applies it (crossing as one image for a colour or darkness the student chose) and stores the record. */
  function setExp(key, value, soft, apply) {
    exp[key] = value;
    const cross = soft && (key === 'dark' || key === 'accent') && exp.motion && !reduceMotion
      && typeof document.startViewTransition === 'function';
    if (cross) {
      holdRepaint = true;
      let t;
      try {
        t = document.startViewTransition(() => { de().classList.add('nz-theming'); apply(); });
      } catch { holdRepaint = false; apply(); }
      if (t) {
        t.finished.catch(() => {}).finally(() => {
          de().classList.remove('nz-theming');
          holdRepaint = false;
          repaint();
        });
      }
    } else apply();
    return KV.set(KEYS.look, { ...exp });
  }

  // ---- button tone ----
  let audio = null;
  let lastTone = 0;
  function tone() {
    if (!exp.sound) return;
    const now = performance.now();
    if (now - lastTone < 70) return;
    lastTone = now;
    try {
      const AC = window.AudioContext || window.webkitAudioContext;
      if (!AC) return;
      audio = audio || new AC();
      if (audio.state === 'suspended') audio.resume();
      const t = audio.currentTime + 0.003;
      const o = audio.createOscillator();
      const g = audio.createGain();
      o.type = 'sine';
      o.frequency.setValueAtTime(1100, t);
      o.frequency.exponentialRampToValueAtTime(880, t + 0.05);
      g.gain.setValueAtTime(0.0001, t);
      g.gain.linearRampToValueAtTime(0.22, t + 0.004);
      g.gain.exponentialRampToValueAtTime(0.0001, t + 0.065);
      o.connect(g).connect(audio.destination);
      o.start(t);
      o.stop(t + 0.075);
    } catch { /* silent */ }
  }

  return { exp, load, applyExp, setExp, repaint, tone, ACCENTS, TOKENS, ART_HUE, tones: () => lastTone };
}
