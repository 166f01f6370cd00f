import path from 'node:path';
import { readCorpusFile, checkFile } from '../tests/unit/editor/corpus.js';
for (const f of process.argv.slice(2).map((a) => path.resolve(a))) {
  const text = readCorpusFile(f);
  const r = checkFile(text, f);
  console.log('==', f, r.result, r.cause, r.edit, r.word?.word);
  if (r.saved) {
    const a = text.split('\n'), b = r.saved.split('\n');
    let shown = 0;
    for (let i = 0; i < Math.max(a.length, b.length) && shown < 6; i++) if (a[i] !== b[i]) { console.log(i, JSON.stringify(a[i]), '=>', JSON.stringify(b[i])); shown++; }
  }
}
