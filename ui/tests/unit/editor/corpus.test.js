// A fixed sample of the Markdown corpus (see corpus.js; bench/corpus.mjs runs all of it): each
// file, edited five ways, changes only on the edited line and renders as before apart from the edit.
import fs from 'node:fs';
import { describe, expect, it } from 'vitest';
import { corpusFiles, runCorpus, sample } from './corpus.js';

// Small files keep the sample within CI's time; the bench takes the large ones too.
const SAMPLE_SIZE = 60;
const MAX_BYTES = 30000;

describe('real Markdown edited in the editor', () => {
  it('changes only the edited line and renders the same apart from the edit', () => {
    const files = sample(corpusFiles().filter((f) => fs.statSync(f).size <= MAX_BYTES), SAMPLE_SIZE);
    expect(files.length).toBeGreaterThan(50);
    const { counts, failures } = runCorpus(files, { kinds: [] });
    expect(failures.map((f) => `${f.file}: ${f.cause} (${f.edit})`)).toEqual([]);
    expect(counts.passed).toBeGreaterThan(files.length * 0.9);
  }, 120000);
});
