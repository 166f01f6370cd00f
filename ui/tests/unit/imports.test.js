// The page's modules form no import cycle (dynamic imports count too), so each folder can be
// read and changed from the bottom up.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = resolve(import.meta.dirname, '../../src');

// Relative module specifiers of a source: import/export ... from, bare side-effect imports
// and import().
const SPECIFIER = /(?:\bimport|\bexport)\s[^'"`;]*?\bfrom\s*['"](\.{1,2}\/[^'"]+)['"]|\bimport\s*\(\s*['"](\.{1,2}\/[^'"]+)['"]\s*\)|\bimport\s+['"](\.{1,2}\/[^'"]+)['"]/g;

// `sources`: module path -> its text. Answers each cycle once, as the paths around it.
function findCycles(sources) {
  const edges = new Map();
  for (const [file, text] of sources) {
    const deps = [];
    for (const m of text.matchAll(SPECIFIER)) {
      const target = resolve(dirname(file), m[1] ?? m[2] ?? m[3]);
      if (sources.has(target)) deps.push(target);
    }
    edges.set(file, deps);
  }
  const state = new Map();
  const path = [];
  const cycles = [];
  const visit = (file) => {
    state.set(file, 'open');
    path.push(file);
    for (const dep of edges.get(file)) {
      if (state.get(dep) === 'open') cycles.push(path.slice(path.indexOf(dep)).concat(dep));
      else if (!state.has(dep)) visit(dep);
    }
    path.pop();
    state.set(file, 'done');
  };
  for (const file of [...sources.keys()].sort()) if (!state.has(file)) visit(file);
  return cycles;
}

function pageSources() {
  const sources = new Map();
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const p = join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else if (p.endsWith('.js')) sources.set(p, readFileSync(p, 'utf8'));
    }
  };
  walk(SRC);
  return sources;
}

describe('the import graph of the page', () => {
  it('finds a cycle through static and dynamic imports, and none in a chain', () => {
    const cycle = new Map([
      ['/p/a/one.js', "import { two } from '../b/two.js';"],
      ['/p/b/two.js', "export const two = 2;\nexport function load() { return import('./three.js'); }"],
      ['/p/b/three.js', "import '../a/one.js';"],
    ]);
    expect(findCycles(cycle)).toEqual([['/p/a/one.js', '/p/b/two.js', '/p/b/three.js', '/p/a/one.js']]);
    const chain = new Map([
      ['/p/a.js', "import { b } from './b.js';"],
      ['/p/b.js', "export { c as b } from './c.js';"],
      ['/p/c.js', 'export const c = 1;'],
    ]);
    expect(findCycles(chain)).toEqual([]);
  });

  it('has no cycle in ui/src', () => {
    const sources = pageSources();
    expect(sources.size).toBeGreaterThan(30);
    const cycles = findCycles(sources).map((c) => c.map((f) => relative(SRC, f)).join(' -> '));
    expect(cycles).toEqual([]);
  });

  it('names what each module takes from another, never re-exporting one whole', () => {
    const wholesale = [...pageSources()]
      .filter(([, text]) => /^\s*export\s*\*/m.test(text))
      .map(([file]) => relative(SRC, file));
    expect(wholesale).toEqual([]);
  });
});
