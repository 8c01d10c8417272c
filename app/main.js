// The page's script. Modules are defined in this fixed order: a module may use modules above it
// while it is being defined, and any module at run time.
import { publish } from './core/registry.js';

// core
import './core/core.js';
import './core/kv.js';
import './core/native.js';
import { init } from './core/start.js';
import './core/perm.js';
import './core/ui2-en.js';

// content
import './content/content.js';
import './content/library.js';
import './content/premium.js';
import './content/removed.js';
import './content/catalog.js';
import './content/release.js';
import './content/sync.js';
import './content/search.js';
import './content/booklets.js';

// reader
import './reader/offline.js';
import './reader/engine.js';
import './reader/layout.js';
import './reader/render.js';
import './reader/ink.js';
import './reader/open.js';
import './reader/input.js';
import './reader/mine.js';
import './reader/ui2-reader.js';
import './reader/ui2-memo.js';
import './reader/ui2-offline.js';
import './reader/diagnostics.js';

// practice
import './practice/bank.js';
import './practice/progress.js';
import './practice/review.js';
import './practice/exam.js';

// online
import './online/account.js';
import './online/ui2-auth.js';

// shell
import './shell/ui2.js';
import './shell/student-pages.js';

// practice screens (drawn in the shell's frame)
import './practice/ui2-tools.js';
import './practice/ui2-exam.js';
import './practice/ui2-progress.js';

publish();
init();
