// The pictures the look recolours: our own artwork, drawn in violet, once for the light look and
// once for the dark. The shell shows them as SVG data addresses and, for another colour, repaints
// them on the device (see look.js).

// The drawing colours. The backdrop (`back`, `back2`) and the ground (`hill`, `hill2`) are what the
// page shows around the figures: pale in the light look, a step above the page in the dark one, so
// the pictures sit calmly on either. Paper is a touch dimmer in the dark.
const LIGHT = {
  deep: '#3b2a7a', ink: '#5a3db0', main: '#7655ce', mid: '#9a80e6', soft: '#c7b8f4', pale: '#ebe4fc',
  gold: '#e8c46f', cream: '#fffaf0', paper: '#ffffff',
  back: '#ebe4fc', back2: '#f6f2ff', hill: '#c7b8f4', hill2: '#9a80e6',
};
const DARK = {
  ...LIGHT, cream: '#f1eadb', paper: '#e9e5f4',
  back: '#2a2149', back2: '#332961', hill: '#3d3173', hill2: '#56449a',
};

const sparkle = (x, y, r, fill) => `<path d="M${x} ${y - r}C${x + r * 0.18} ${y - r * 0.18} ${x + r * 0.18} ${y - r * 0.18} ${x + r} ${y}C${x + r * 0.18} ${y + r * 0.18} ${x + r * 0.18} ${y + r * 0.18} ${x} ${y + r}C${x - r * 0.18} ${y + r * 0.18} ${x - r * 0.18} ${y + r * 0.18} ${x - r} ${y}C${x - r * 0.18} ${y - r * 0.18} ${x - r * 0.18} ${y - r * 0.18} ${x} ${y - r}Z" fill="${fill}"/>`;

const svg = (w, h, body) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${w} ${h}" width="${w * 2}" height="${h * 2}">${body}</svg>`;

// The open book on a soft hill, stars rising from its pages: the welcome card.
const welcome = (V) => svg(320, 240, `
<defs>
<linearGradient id="g1" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${V.back}"/><stop offset="1" stop-color="${V.hill}"/></linearGradient>
<linearGradient id="g2" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${V.mid}"/><stop offset="1" stop-color="${V.ink}"/></linearGradient>
<radialGradient id="g3" cx=".5" cy=".5" r=".5"><stop offset="0" stop-color="${V.gold}" stop-opacity=".55"/><stop offset="1" stop-color="${V.gold}" stop-opacity="0"/></radialGradient>
</defs>
<circle cx="168" cy="104" r="92" fill="url(#g1)" opacity=".7"/>
<circle cx="172" cy="118" r="64" fill="url(#g3)"/>
<path d="M24 210C70 178 120 190 160 200C204 211 250 180 296 196C314 203 314 224 296 230C236 244 84 244 32 232C14 228 12 216 24 210Z" fill="${V.hill}" opacity=".55"/>
<ellipse cx="166" cy="206" rx="104" ry="12" fill="${V.deep}" opacity=".14"/>
<path d="M62 188L160 200L160 96L62 84Z" fill="url(#g2)"/>
<path d="M258 188L160 200L160 96L258 84Z" fill="${V.ink}"/>
<path d="M70 180L158 190L158 100C132 88 100 86 70 90Z" fill="${V.cream}"/>
<path d="M250 180L162 190L162 100C188 88 220 86 250 90Z" fill="${V.paper}"/>
<path d="M84 110C106 106 126 108 146 116M84 124C106 120 126 122 146 130M84 138C106 134 126 136 146 144M84 152C102 149 118 150 134 155" stroke="${V.soft}" stroke-width="4" stroke-linecap="round" fill="none"/>
<path d="M176 116C196 108 216 106 236 110M176 130C196 122 216 120 236 124M176 144C192 138 208 136 222 138" stroke="${V.pale}" stroke-width="4" stroke-linecap="round" fill="none"/>
<path d="M160 100L160 200" stroke="${V.deep}" stroke-width="3" opacity=".35"/>
<path d="M214 96L214 128L222 120L230 128L230 94" fill="${V.gold}"/>
${sparkle(170, 54, 16, V.gold)}${sparkle(122, 40, 8, V.mid)}${sparkle(222, 42, 10, V.main)}
${sparkle(96, 68, 6, V.soft)}${sparkle(256, 70, 6, V.gold)}
<circle cx="140" cy="70" r="3" fill="${V.main}"/><circle cx="200" cy="24" r="3" fill="${V.gold}"/><circle cx="246" cy="110" r="2.5" fill="${V.mid}"/>
<path d="M150 84C156 70 164 64 170 62M190 84C186 72 178 66 172 64" stroke="${V.gold}" stroke-width="2.5" stroke-linecap="round" stroke-dasharray="2 6" fill="none"/>`);

// A path of books climbing to a flag under a crescent: the landing page's hero.
const hero = (V) => svg(360, 300, `
<defs>
<linearGradient id="h1" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${V.back2}"/><stop offset="1" stop-color="${V.back}"/></linearGradient>
<clipPath id="h4"><rect x="24" y="20" width="312" height="262" rx="132"/></clipPath>
<linearGradient id="h2" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${V.mid}"/><stop offset="1" stop-color="${V.deep}"/></linearGradient>
<radialGradient id="h3" cx=".5" cy=".5" r=".5"><stop offset="0" stop-color="${V.gold}" stop-opacity=".5"/><stop offset="1" stop-color="${V.gold}" stop-opacity="0"/></radialGradient>
</defs>
<rect x="24" y="20" width="312" height="262" rx="132" fill="url(#h1)"/>
<circle cx="252" cy="78" r="58" fill="url(#h3)"/>
<path d="M268 52A30 30 0 1 0 282 106A24 24 0 1 1 268 52Z" fill="${V.gold}"/>
<g clip-path="url(#h4)"><path d="M20 262C90 226 150 250 200 236C250 222 290 200 340 214L340 300L20 300Z" fill="${V.hill}" opacity=".6"/>
<path d="M20 280C100 254 180 276 340 250L340 300L20 300Z" fill="${V.hill2}" opacity=".45"/></g>
<rect x="70" y="216" width="120" height="24" rx="5" fill="url(#h2)"/>
<rect x="78" y="221" width="104" height="4" rx="2" fill="${V.pale}" opacity=".7"/>
<rect x="84" y="192" width="104" height="24" rx="5" fill="${V.main}"/>
<rect x="168" y="192" width="8" height="24" fill="${V.gold}"/>
<rect x="96" y="168" width="86" height="24" rx="5" fill="${V.ink}"/>
<rect x="104" y="176" width="58" height="3.5" rx="1.75" fill="${V.soft}"/>
<rect x="104" y="144" width="72" height="24" rx="5" fill="${V.mid}"/>
<rect x="112" y="151" width="10" height="10" rx="5" fill="${V.cream}"/>
<path d="M140 144L140 82" stroke="${V.deep}" stroke-width="4" stroke-linecap="round"/>
<path d="M142 84L186 96L142 110Z" fill="${V.gold}"/>
<path d="M110 74L140 62L170 74L140 86Z" fill="${V.deep}"/><path d="M122 79L122 90C132 96 148 96 158 90L158 79L140 86Z" fill="${V.ink}"/>
<path d="M170 74L170 92" stroke="${V.gold}" stroke-width="2.5" stroke-linecap="round"/><circle cx="170" cy="94" r="3.5" fill="${V.gold}"/>
${sparkle(72, 96, 12, V.main)}${sparkle(214, 150, 9, V.gold)}${sparkle(296, 160, 7, V.mid)}${sparkle(56, 164, 6, V.gold)}${sparkle(210, 40, 6, V.mid)}
<circle cx="92" cy="56" r="3" fill="${V.gold}"/><circle cx="316" cy="128" r="3" fill="${V.main}"/><circle cx="236" cy="196" r="2.5" fill="${V.mid}"/>`);

// A small rocket leaving a trail of stars: the next step.
const next = (V) => svg(200, 160, `
<defs><linearGradient id="n1" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${V.mid}"/><stop offset="1" stop-color="${V.ink}"/></linearGradient></defs>
<circle cx="108" cy="78" r="62" fill="${V.back}"/>
<path d="M40 132C62 118 78 112 92 104" stroke="${V.soft}" stroke-width="10" stroke-linecap="round" fill="none"/>
<path d="M50 142C70 130 86 122 100 114" stroke="${V.gold}" stroke-width="5" stroke-linecap="round" stroke-dasharray="1 10" fill="none"/>
<g transform="rotate(45 118 72)">
<path d="M118 18C134 34 140 56 138 86L98 86C96 56 102 34 118 18Z" fill="url(#n1)"/>
<circle cx="118" cy="52" r="10" fill="${V.cream}"/><circle cx="118" cy="52" r="6" fill="${V.soft}"/>
<path d="M98 70L84 92L98 90Z" fill="${V.deep}"/><path d="M138 70L152 92L138 90Z" fill="${V.deep}"/>
<path d="M106 86L118 112L130 86Z" fill="${V.gold}"/><path d="M111 86L118 100L125 86Z" fill="${V.cream}"/>
</g>
${sparkle(160, 30, 9, V.gold)}${sparkle(56, 52, 7, V.main)}${sparkle(176, 110, 5, V.mid)}`);

// A calm desk: a lamp over an open notebook, a shield of trust: the sign-in side.
const signin = (V) => svg(320, 280, `
<defs>
<linearGradient id="s1" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${V.main}"/><stop offset="1" stop-color="${V.deep}"/></linearGradient>
<radialGradient id="s2" cx=".5" cy="0" r="1"><stop offset="0" stop-color="${V.gold}" stop-opacity=".55"/><stop offset="1" stop-color="${V.gold}" stop-opacity="0"/></radialGradient>
</defs>
<circle cx="160" cy="132" r="112" fill="${V.back}"/>
<circle cx="160" cy="132" r="78" fill="${V.back2}" opacity=".8"/>
<path d="M120 92L210 160L110 160Z" fill="url(#s2)"/>
<path d="M96 40L140 62L128 80L84 58Z" fill="${V.ink}"/>
<path d="M112 70L132 150" stroke="${V.deep}" stroke-width="6" stroke-linecap="round"/>
<ellipse cx="133" cy="160" rx="24" ry="6" fill="${V.deep}"/>
<path d="M58 206L160 224L262 206L262 196L160 212L58 196Z" fill="${V.ink}"/>
<path d="M66 196L158 210L158 150C130 140 96 140 66 146Z" fill="${V.cream}"/>
<path d="M254 196L162 210L162 150C190 140 224 140 254 146Z" fill="${V.paper}"/>
<path d="M82 164C104 160 124 162 144 168M82 178C104 174 124 176 144 182" stroke="${V.soft}" stroke-width="4" stroke-linecap="round" fill="none"/>
<path d="M222 92C222 92 248 100 262 98C262 132 250 150 222 162C194 150 182 132 182 98C196 100 222 92 222 92Z" fill="url(#s1)"/>
<path d="M206 126L218 138L240 114" stroke="${V.gold}" stroke-width="6" stroke-linecap="round" stroke-linejoin="round" fill="none"/>
${sparkle(270, 60, 10, V.gold)}${sparkle(64, 110, 7, V.main)}${sparkle(290, 168, 6, V.mid)}
<circle cx="180" cy="50" r="3" fill="${V.gold}"/><circle cx="50" cy="150" r="2.5" fill="${V.mid}"/>`);

const url = (s) => 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(s.replace(/\n/g, ''));

const draw = (V) => Object.freeze({ welcome: url(welcome(V)), hero: url(hero(V)), next: url(next(V)), signin: url(signin(V)) });

/** The drawn (violet) pictures as data addresses, by name: for the light look. */
export const ART = draw(LIGHT);
/** The same pictures for the dark look. */
export const ART_DARK = draw(DARK);
/** The set of pictures for a look. */
export const artFor = (dark) => (dark ? ART_DARK : ART);
