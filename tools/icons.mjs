// Picks the line icons the page uses from lucide-static and writes them as one JSON object
// (icon name → the inner markup of its 24 × 24 SVG) to app/shell/icons.json, which the shell
// bundles. Run it after adding a name to NAMES:  node tools/icons.mjs
import { readFile, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const SRC = join(ROOT, 'node_modules', 'lucide-static', 'icons');
const OUT = join(ROOT, 'app', 'shell', 'icons.json');

// The names the screens ask for, in the package's PascalCase.
export const NAMES = [
  // navigation and frame
  'House', 'BookOpen', 'Library', 'NotebookPen', 'FileText', 'ClipboardCheck', 'CirclePlay', 'Timer',
  'Trophy', 'User', 'Settings', 'CircleHelp', 'Menu', 'X', 'ChevronLeft', 'ChevronRight',
  'ChevronDown', 'ChevronUp', 'ArrowLeft', 'ArrowRight', 'Search', 'Bell', 'Ellipsis', 'ExternalLink',
  'LayoutGrid', 'LayoutDashboard', 'SlidersHorizontal', 'Plus', 'Minus', 'Check', 'Circle',
  // tools of the side menu
  'Crown', 'Medal', 'Gamepad2', 'ShieldCheck', 'GraduationCap', 'BrainCircuit', 'Map', 'Calculator',
  // progress and rewards
  'Sparkles', 'Sparkle', 'Flame', 'Star', 'Target', 'CircleCheck', 'CircleX', 'CircleAlert', 'Award',
  'BadgeCheck', 'Zap', 'Rocket', 'Heart', 'Gift', 'PartyPopper', 'Swords', 'Flag', 'Mountain',
  'TrendingUp', 'ChartColumn', 'ChartPie', 'Activity', 'Hourglass', 'Clock', 'Calendar',
  'CalendarDays', 'Sunrise',
  // controls
  'Play', 'Pause', 'RotateCcw', 'RefreshCw', 'Volume2', 'VolumeX', 'Moon', 'Sun', 'Palette',
  'Languages', 'Globe', 'LogIn', 'LogOut', 'Mail', 'Lock', 'Eye', 'EyeOff', 'KeyRound', 'Download',
  'Upload', 'Trash2', 'Info', 'TriangleAlert', 'Lightbulb', 'Share2', 'Copy', 'Bookmark',
  'BookMarked', 'Highlighter', 'Pen', 'PenLine', 'Eraser', 'Undo2', 'Redo2', 'ListChecks',
  'ListOrdered', 'FilePlus', 'FolderOpen', 'Smartphone', 'Monitor', 'Wifi', 'WifiOff', 'SquareCheck',
  // people and places
  'Users', 'UserPlus', 'UserX', 'School', 'MapPin', 'MessageCircle', 'Newspaper', 'Megaphone', 'Video',
  'Quote', 'Compass', 'Coffee', 'Leaf', 'Brain', 'Puzzle', 'Shuffle', 'WandSparkles',
  // subjects
  'Atom', 'FlaskConical', 'Dna', 'Sigma', 'Landmark', 'Earth', 'Scale', 'HeartPulse', 'Feather',
  'MoonStar',
];

export const kebab = (name) => name.replace(/([a-z0-9])([A-Z])/g, '$1-$2').replace(/([a-zA-Z])(\d)/g, '$1-$2').toLowerCase();

export async function pickIcons(names = NAMES) {
  const out = {};
  for (const name of names) {
    const file = join(SRC, `${kebab(name)}.svg`);
    if (!existsSync(file)) throw new Error(`lucide-static has no icon ${name} (${file})`);
    const svg = await readFile(file, 'utf8');
    const inner = svg.slice(svg.indexOf('>', svg.indexOf('<svg')) + 1, svg.lastIndexOf('</svg>'));
    out[name] = inner.replace(/\s*\n\s*/g, '').replace(/\s*\/>/g, '/>').trim();
  }
  return out;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const icons = await pickIcons();
  await writeFile(OUT, JSON.stringify(icons, null, 0) + '\n');
  console.log(`icons: ${Object.keys(icons).length} names in ${OUT}`);
}
