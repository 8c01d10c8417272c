// Every name the page keeps data under on the device, in one place, so that modules built apart
// never collide and erasing the student's data reaches everything. Each key has one owner module
// (named beside it); only the owner writes it. A new module takes a new prefix and adds it here.
//
// KV keys are a module prefix, ":" and a name or an identifier path; identifiers are used as they
// are. A trailing ":v1" marks a record whose shape its owner versions.

/** Items kept straight in localStorage, readable before the store opens; `KV.clear` spares them. */
export const LS = Object.freeze({
  lang: 'vl-lang',          // I18N: "en" or "ar"
  theme: 'vl-theme',        // read by the theme boot script; the page never writes it
  kvPrefix: 'vl:',          // KV's localStorage backend: every key appears as "vl:" + key
  probe: 'vl:probe',        // KV, while choosing its backend; removed at once
});

const id = (...parts) => parts.join(':');

/** The KV keys, by owner. Fixed keys are texts; families are functions of their identifiers. */
export const KEYS = Object.freeze({
  // reader core
  prefs: 'prefs',
  annot: (book, page) => id('a', book, page),
  annotIndex: (book) => id('i', book),
  pos: (book) => id('pos', book),
  selftest: (time) => id('selftest', time),
  // Content
  contentPack: (book) => id('content', book),
  // Booklets
  bookletsIndex: 'booklets:index',
  booklet: (bookletId) => id('booklet', bookletId),
  // Catalog
  catalogCurrent: 'catalog:current',
  // Sync
  contentBooks: 'content:books',
  syncBase: 'sync:base',
  syncLast: 'sync:last',
  syncRevoked: 'sync:revoked',
  syncStaged: 'sync:staged',
  // Premium, Removed
  premiumCfg: 'premium:cfg',
  removedCfg: 'removed:cfg',
  // Library
  grade: 'ui:grade',
  lastBook: 'ui:lastBook',
  // Offline
  piece: (book, version, piece) => id('bk', book, version, piece),
  bookPieces: (book) => id('bkm', book),
  bookVersions: (book) => id('bkm', book, 'vers'),
  // Mine
  mineList: 'mine:list',
  mineFile: (fileId) => id('mine', 'file', fileId),
  // UI2M
  memo: (memoId) => id('ui2', 'memo', memoId),
  // UI2R
  readerPrefs: 'ui:readerPrefs',
  onPageTold: 'ui:onPageTold',
  mineLast: (subject) => id('ui', 'mineLast', subject || 'any'),
  marks: (book) => id('ui2', 'marks', book),
  // Bank
  bankCurrent: 'bank:current',
  bank: (book) => id('bank', book),
  banksMore: 'banks:more',
  // Exam
  examCurrent: 'exam:current',
  examSeen: 'exam:seen',
  attemptsIndex: 'attempts:index',
  attempt: (attemptId) => id('attempt', attemptId),
  statsTopics: 'stats:topics',
  // Progress, Review, Battle, Grades
  progress: 'prog:v1',
  review: 'srs:v1',
  battle: 'battle:v1',
  grades: (grade) => (!grade || grade === 'sci6' ? 'grades:v1' : id('grades:v1', grade)),
  // UI2PM, UI2G, UI2H, UI2P
  prepProfile: (grade, subject) => id('prep', 'profile', grade, subject),
  game: (game) => id('games', game),
  gamesBosses: 'games:bosses',
  habitsBox: 'habits:box',
  habitsCheered: 'habits:cheered',
  plan30: 'habits:plan30',
  // Account
  accountSession: 'account:session',
  accountPending: 'account:pending',
  // Compete
  competeQueue: 'compete:queue',
  competeDays: 'compete:days',
  competeMe: 'compete:me',
  competeSent: 'compete:sent',
  competeOwner: 'compete:owner',
  // UI2C
  gamesDaily: 'games:daily',
  gamesWeekly: 'games:weekly',
  gamesDuel: 'games:duel',
  // Reports
  reportsQueue: 'reports:queue',
  // Native
  updateChecked: 'update:checked',
  updateOffered: 'update:offered',
  // UI2, UI2A, UI2N
  look: 'ui2:exp',
  session: 'ui:session',
  onboarded: 'ui:onboarded',
  profile: 'ui:profile',
  eventsCheered: 'events:cheered',
});
