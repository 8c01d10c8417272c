// Where a made book's chapters and lessons landed: read back from the PDF's own outline, whose
// chapter and lesson entries come in the same order as the sources' headings.
import { openPdf } from './pdftext.mjs';
import { readBook } from './source.mjs';

/** Flattened outline: [{ title, level, page, y }] with page 1-based and y from the page's top. */
export async function outlineOf(doc) {
  const out = [];
  const walk = async (items, level) => {
    for (const it of items || []) {
      let dest = it.dest;
      if (typeof dest === 'string') dest = await doc.getDestination(dest);
      let page = null;
      let y = 0;
      if (Array.isArray(dest)) {
        page = (await doc.getPageIndex(dest[0])) + 1;
        const { height } = (await doc.getPage(page)).getViewport({ scale: 1 });
        if (dest[1]?.name === 'XYZ' && typeof dest[3] === 'number') y = height - dest[3];
      }
      out.push({ title: it.title, level, page, y });
      await walk(it.items, level + 1);
    }
  };
  await walk(await doc.getOutline(), 1);
  return out;
}

/**
 * The book's layout: file pages, labels (null before the first chapter, then 1, 2, ...), and
 * for each chapter its first page and each lesson's page, matched to the model by order.
 */
export async function layoutOf(model, pdfFile) {
  const doc = await openPdf(pdfFile);
  try {
    const ol = await outlineOf(doc);
    const chapterMarks = ol.filter((o) => o.level === 1);
    if (chapterMarks.length !== model.chapters.length) {
      throw new Error(`${model.meta.id}: outline has ${chapterMarks.length} chapters, sources have ${model.chapters.length}`);
    }
    const pages = doc.numPages;
    const chapters = [];
    let k = 0;
    model.chapters.forEach((c, i) => {
      while (ol[k].level !== 1) k++;
      const head = ol[k++];
      const lessons = [];
      for (let j = 0; j < c.lessons.length; j++) {
        if (ol[k]?.level !== 2) throw new Error(`${model.meta.id}: chapter ${i + 1} lesson ${j + 1} has no bookmark`);
        lessons.push({ title: c.lessons[j].title, page: ol[k].page, y: ol[k].y, questions: c.lessons[j].questions });
        k++;
      }
      chapters.push({ page: head.page, y: head.y, lessons });
    });
    chapters.forEach((c, i) => { c.to = i + 1 < chapters.length ? chapters[i + 1].page - 1 : pages; });
    const first = chapters[0]?.page ?? pages + 1;
    const labels = Array.from({ length: pages }, (_, i) => (i + 1 >= first ? i + 2 - first : null));
    return { pages, labels, chapters, first };
  } finally {
    await doc.destroy();
  }
}

export async function layoutOfBook(book, pdfFile) {
  return layoutOf(readBook(book), pdfFile);
}
