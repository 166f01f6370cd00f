// Edits every file of the Markdown corpus (see tests/unit/editor/corpus.js) and prints the counts:
// files, passed, failed by cause, then per kind of key-press edit the files it applies to and
// those that passed. `node bench/corpus.mjs [--show N] [--kind NAME] [--jobs N] [DIR…]` also prints
// N failures, runs only the named kind (repeatable; the six older edits are then left out), shares
// the files among N worker threads, and edits the .md files under each DIR named (unpacked
// packages, say) instead of the usual ones.
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { corpusFiles, markdownUnder, runCorpus } from '../tests/unit/editor/corpus.js';

if (!isMainThread) {
  const { files, kinds } = workerData;
  parentPort.postMessage(runCorpus(files, { kinds: kinds.length ? kinds : null, edits: !kinds.length }));
} else {
  const args = process.argv.slice(2);
  const option = (name) => {
    const values = [];
    for (let at = args.indexOf(name); at >= 0; at = args.indexOf(name)) values.push(args.splice(at, 2)[1]);
    return values;
  };
  const show = Number(option('--show')[0]) || 0;
  const kinds = option('--kind');
  const jobs = Math.max(1, Number(option('--jobs')[0]) || 1);
  const started = performance.now();
  const files = args.length ? args.flatMap(markdownUnder) : corpusFiles();
  // Every jobs-th file to each worker, so large files of one source spread over them.
  const shares = Array.from({ length: Math.min(jobs, files.length) || 1 }, (_, j) => files.filter((_, i) => i % jobs === j));
  const results = await Promise.all(shares.map((share) => new Promise((resolve, reject) => {
    const worker = new Worker(new URL(import.meta.url), { workerData: { files: share, kinds } });
    worker.once('message', resolve);
    worker.once('error', reject);
  })));
  const { counts, causes, failures, perKind } = merge(results);
  const seconds = ((performance.now() - started) / 1000).toFixed(1);
  console.log(`files ${counts.files}: passed ${counts.passed}, failed ${counts.failed}, ` +
    `unreadable ${counts.unreadable}, no plain word to edit ${counts['no word']} (${seconds} s, ${shares.length} jobs)`);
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
}

// The workers' counts added up, the kinds in the order the first worker met them.
function merge(results) {
  const add = (into, from) => {
    for (const [key, n] of Object.entries(from)) into[key] = (into[key] || 0) + n;
  };
  const out = { counts: {}, causes: {}, failures: [], perKind: {} };
  for (const r of results) {
    add(out.counts, r.counts);
    add(out.causes, r.causes);
    out.failures.push(...r.failures);
    for (const [kind, k] of Object.entries(r.perKind)) {
      const into = (out.perKind[kind] ??= { applies: 0, passed: 0, causes: {} });
      into.applies += k.applies;
      into.passed += k.passed;
      add(into.causes, k.causes);
    }
  }
  return out;
}
