// Edits every file of the Markdown corpus (see tests/unit/editor/corpus.js) and prints the counts:
// files, passed, failed by cause. `node bench/corpus.mjs [--show N] [DIR…]` also prints N failures,
// and edits the .md files under each DIR named (unpacked packages, say) instead of the usual ones.
import { corpusFiles, markdownUnder, runCorpus } from '../tests/unit/editor/corpus.js';

const args = process.argv.slice(2);
const at = args.indexOf('--show');
const show = at >= 0 ? Number(args.splice(at, 2)[1]) || 0 : 0;
const started = performance.now();
const { counts, causes, failures } = runCorpus(args.length ? args.flatMap(markdownUnder) : corpusFiles());
const seconds = ((performance.now() - started) / 1000).toFixed(1);
console.log(`files ${counts.files}: passed ${counts.passed}, failed ${counts.failed}, ` +
  `unreadable ${counts.unreadable}, no plain word to edit ${counts['no word']} (${seconds} s)`);
for (const [cause, n] of Object.entries(causes).sort((a, b) => b[1] - a[1])) console.log(`  ${n}\t${cause}`);
for (const f of failures.slice(0, show)) {
  console.log(`\n--- ${f.file}: ${f.cause} after ${f.edit} of "${f.word?.word}"`);
  if (f.detail) console.log(f.detail);
}
