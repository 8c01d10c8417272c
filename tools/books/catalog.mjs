// The built-in shelf: every textbook the library lists, in its fixed order. Entries whose book has
// sources under content/books get their pages, printed labels and chapters from the made PDF.
export const SHELF = [
  { id: 'ar3m-1', subject: 'arabic', grades: ['mid3'], main: true, kind: 'student', units: true, short: 'الجزء الأول', label: 'اللغة العربية · الجزء الأول', title: 'اللغة العربية للصف الثالث المتوسط · الجزء الأول', pages: 128 },
  { id: 'ar3m-2', subject: 'arabic', grades: ['mid3'], main: false, kind: 'student', units: true, short: 'الجزء الثاني', label: 'اللغة العربية · الجزء الثاني', title: 'اللغة العربية للصف الثالث المتوسط · الجزء الثاني', pages: 100 },
  { id: 'isl3m', subject: 'islamic', grades: ['mid3'], main: true, kind: 'student', units: true, short: 'الكتاب', label: 'كتاب التربية الإسلامية', title: 'التربية الإسلامية للصف الثالث المتوسط', pages: 156 },
  { id: 'en3m-sb', subject: 'english', grades: ['mid3'], main: true, kind: 'student', short: 'كتاب الطالب', label: 'اللغة الإنكليزية · كتاب الطالب', title: 'English · 3rd Intermediate · Student\'s Book', pages: 120 },
  { id: 'en3m-ab', subject: 'english', grades: ['mid3'], main: false, kind: 'activity', short: 'كتاب النشاط', label: 'اللغة الإنكليزية · كتاب النشاط', title: 'English · 3rd Intermediate · Activity Book', pages: 124 },
  { id: 'math3m', subject: 'math', grades: ['mid3'], main: true, kind: 'student', short: 'الكتاب', label: 'كتاب الرياضيات', title: 'الرياضيات للصف الثالث المتوسط', pages: 176 },
  { id: 'soc3m', subject: 'social', grades: ['mid3'], main: true, kind: 'student', short: 'الكتاب', label: 'كتاب الاجتماعيات', title: 'الاجتماعيات للصف الثالث المتوسط', pages: 160 },
  { id: 'health3m', subject: 'health', grades: ['mid3'], main: true, kind: 'student', short: 'الكتاب', label: 'كتاب الإنسان وصحته', title: 'الإنسان وصحته للصف الثالث المتوسط', pages: 136 },
  { id: 'chem3m', subject: 'chem', grades: ['mid3'], main: true, kind: 'student', short: 'الكتاب', label: 'كتاب الكيمياء', title: 'الكيمياء للصف الثالث المتوسط', pages: 152 },
  { id: 'phys3m', subject: 'physics', grades: ['mid3'], main: true, kind: 'student', short: 'الكتاب', label: 'كتاب الفيزياء', title: 'الفيزياء للصف الثالث المتوسط', pages: 176 },
  { id: 'en6-sb', subject: 'english', grades: [], main: true, kind: 'student', short: 'كتاب الطالب', label: 'اللغة الإنكليزية · كتاب الطالب', title: 'English for Iraq · 6th Preparatory · Student\'s Book', pages: 119, rev: 1 },
  { id: 'en6-ab', subject: 'english', grades: [], main: false, kind: 'activity', short: 'كتاب النشاط', label: 'اللغة الإنكليزية · كتاب النشاط', title: 'English for Iraq · 6th Preparatory · Activity Book', pages: 193, rev: 1 },
  { id: 'isl6', subject: 'islamic', grades: [], main: true, kind: 'student', units: true, short: 'الكتاب', label: 'كتاب التربية الإسلامية', title: 'التربية الإسلامية للصف السادس الإعدادي', pages: 164, rev: 1 },
  { id: 'math6s', subject: 'math', grades: [], main: true, kind: 'student', short: 'الكتاب', label: 'كتاب الرياضيات', title: 'الرياضيات للصف السادس العلمي', pages: 240, rev: 1 },
  { id: 'phys6s', subject: 'physics', grades: [], main: true, kind: 'student', short: 'الكتاب', label: 'كتاب الفيزياء', title: 'الفيزياء للصف السادس العلمي', pages: 284, rev: 1 },
  { id: 'bio6s', subject: 'bio', grades: [], main: true, kind: 'student', short: 'الكتاب', label: 'كتاب الأحياء', title: 'الأحياء للصف السادس العلمي', pages: 228, rev: 1 },
];

/** The engine book: its entry is the library's own constant; only its pieces and pack come from here. */
export const CHEM_ID = 'chem-6sci-2025';

export const SUBJECTS = ['islamic', 'arabic', 'english', 'math', 'physics', 'chem', 'bio', 'history', 'geography', 'economics', 'social', 'health'];
export const GRADES = ['sci6', 'lit6', 'mid3'];

/** The library's acceptance rule for a book definition; the data tests hold every entry to it. */
export function validDef(d) {
  return !!d && typeof d.id === 'string' && /^[a-z0-9][a-z0-9-]{1,40}$/.test(d.id)
    && SUBJECTS.includes(d.subject)
    && Array.isArray(d.grades) && d.grades.every((g) => GRADES.includes(g))
    && Number.isInteger(d.pages) && d.pages > 0
    && Array.isArray(d.chapters) && d.chapters.every((c) => c && Number.isInteger(c.from) && Number.isInteger(c.to) && typeof c.title === 'string')
    && (d.labels == null || (Array.isArray(d.labels) && d.labels.length === d.pages));
}
