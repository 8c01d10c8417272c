// A table of contents from a PDF's own outline, for files the student brings: chapters from the
// top-level items, lessons from their children, in the shape of a library chapter.

const MAX_CHAPTERS = 80;
const MAX_LESSONS = 120;
const UNTITLED = 'بدون عنوان';

async function pageOf(doc, dest) {
  try {
    const d = typeof dest === 'string' ? await doc.getDestination(dest) : dest;
    if (!Array.isArray(d) || d.length === 0) return 0;
    const ref = d[0];
    if (Number.isInteger(ref)) return ref + 1;
    if (ref && typeof ref === 'object') return (await doc.getPageIndex(ref)) + 1;
  } catch { /* a broken destination has no page */ }
  return 0;
}

/** Chapters (`n`, `title`, `from`, `to`, `lessons`) from the outline of `doc`, or null when it has none. */
export async function outlineToc(doc) {
  const outline = await doc.getOutline();
  if (!Array.isArray(outline) || outline.length === 0) return null;
  const chapters = [];
  for (const item of outline.slice(0, MAX_CHAPTERS)) {
    const lessons = [];
    for (const child of (item.items || []).slice(0, MAX_LESSONS)) {
      const p = await pageOf(doc, child.dest);
      if (p > 0) lessons.push([child.title || UNTITLED, p]);
    }
    const own = await pageOf(doc, item.dest);
    const from = own || lessons[0]?.[1] || 0;
    if (from > 0) chapters.push({ title: item.title || UNTITLED, from, lessons });
  }
  chapters.sort((a, b) => a.from - b.from);
  return chapters.map((c, k) => {
    const next = chapters[k + 1];
    const to = next ? Math.max(c.from, next.from - 1) : doc.numPages;
    return { n: k + 1, title: c.title, from: c.from, to, lessons: c.lessons };
  });
}
