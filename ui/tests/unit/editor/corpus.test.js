// A fixed sample of the Markdown corpus (see corpus.js; bench/corpus.mjs runs all of it): each
// file, edited six ways, changes only on the edited line and renders as before apart from the edit;
// and a smaller sample takes every kind of key-press edit, then its undo.
import fs from 'node:fs';
import { describe, expect, it } from 'vitest';
import { corpusFiles, runCorpus, sample } from './corpus.js';

// Small files keep the sample within CI's time; the bench takes the large ones too.
const SAMPLE_SIZE = 60;
const KEYS_SAMPLE_SIZE = 20;
const MAX_BYTES = 30000;

const small = () => corpusFiles().filter((f) => fs.statSync(f).size <= MAX_BYTES);

describe('real Markdown edited in the editor', () => {
  it('changes only the edited line and renders the same apart from the edit', () => {
    const files = sample(small(), SAMPLE_SIZE);
    expect(files.length).toBeGreaterThan(50);
    const { counts, failures } = runCorpus(files, { kinds: [] });
    expect(failures.map((f) => `${f.file}: ${f.cause} (${f.edit})`)).toEqual([]);
    expect(counts.passed).toBeGreaterThan(files.length * 0.9);
  }, 120000);

  it('keeps the note through key presses: new paragraphs, deletions, list keys, retyped words, undo', () => {
    const files = sample(small(), KEYS_SAMPLE_SIZE);
    const { perKind, failures } = runCorpus(files);
    const applied = Object.values(perKind).reduce((n, k) => n + k.applies, 0);
    expect(Object.keys(perKind).length).toBeGreaterThan(12);
    expect(failures.filter((f) => f.cause === 'error').map((f) => f.detail)).toEqual([]);
    // The classes left (whole nested lists written anew) stay rare.
    expect(failures.length, failures.map((f) => `${f.file}: ${f.cause} (${f.edit})`).join('\n')).toBeLessThanOrEqual(applied * 0.03);
  }, 240000);
});
