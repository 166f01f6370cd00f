// Edits every file of the Markdown corpus (see tests/unit/editor/corpus.js) and prints the counts:
// files, passed, failed by cause. `node bench/corpus.mjs [--show N]` also prints N failures.
import { corpusFiles, runCorpus } from '../tests/unit/editor/corpus.js';

const show = Number(process.argv[process.argv.indexOf('--show') + 1]) || 0;
const started = performance.now();
const { counts, causes, failures } = runCorpus(corpusFiles());
const seconds = ((performance.now() - started) / 1000).toFixed(1);
console.log(`files ${counts.files}: passed ${counts.passed}, failed ${counts.failed}, ` +
  `unreadable ${counts.unreadable}, no plain word to edit ${counts['no word']} (${seconds} s)`);
for (const [cause, n] of Object.entries(causes).sort((a, b) => b[1] - a[1])) console.log(`  ${n}\t${cause}`);
for (const f of failures.slice(0, show)) {
  console.log(`\n--- ${f.file}: ${f.cause} after ${f.edit} of "${f.word?.word}"`);
  if (f.detail) console.log(f.detail);
}
