// Edits every file of the Markdown corpus (see tests/unit/editor/corpus.js) and prints the counts:
// files, passed, failed by cause, then per kind of key-press edit the files it applies to and
// those that passed. `node bench/corpus.mjs [--show N] [--kind NAME] [DIR…]` also prints N
// failures, runs only the named kind (repeatable; the six older edits are then left out), and edits the .md files under each DIR named
// (unpacked packages, say) instead of the usual ones.
import { corpusFiles, markdownUnder, runCorpus } from '../tests/unit/editor/corpus.js';

const args = process.argv.slice(2);
const option = (name) => {
  const values = [];
  for (let at = args.indexOf(name); at >= 0; at = args.indexOf(name)) values.push(args.splice(at, 2)[1]);
  return values;
};
const show = Number(option('--show')[0]) || 0;
const kinds = option('--kind');
const started = performance.now();
const files = args.length ? args.flatMap(markdownUnder) : corpusFiles();
const { counts, causes, failures, perKind } = runCorpus(files, { kinds: kinds.length ? kinds : null, edits: !kinds.length });
const seconds = ((performance.now() - started) / 1000).toFixed(1);
console.log(`files ${counts.files}: passed ${counts.passed}, failed ${counts.failed}, ` +
  `unreadable ${counts.unreadable}, no plain word to edit ${counts['no word']} (${seconds} s)`);
for (const [cause, n] of Object.entries(causes).sort((a, b) => b[1] - a[1])) console.log(`  ${n}\t${cause}`);
console.log('\nkind\tapplies\tpassed\tshare\tcauses');
for (const [kind, k] of Object.entries(perKind)) {
  const share = ((100 * k.passed) / k.applies).toFixed(1);
  const why = Object.entries(k.causes).map(([c, n]) => `${n} ${c}`).join(', ');
  console.log(`${kind}\t${k.applies}\t${k.passed}\t${share} %\t${why}`);
}
for (const f of failures.slice(0, show)) {
  console.log(`\n--- ${f.file}: ${f.cause} after ${f.edit}${f.word ? ` of "${f.word.word}"` : ''}`);
  if (f.detail) console.log(f.detail);
}
