// A Vite plugin that writes down which npm packages the built page carries: the folder (below
// the page's root, e.g. "node_modules/markdown-it") of every package with at least one module
// whose code is in the output, one a line, sorted. The package's copyright file is made from
// this list, so it names exactly what was bundled. Writes nothing unless `file` is given.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, relative } from 'node:path';

const MARK = '/node_modules/';

// "/x/ui/node_modules/a/node_modules/@s/b/lib/c.js?x" -> "/x/ui/node_modules/a/node_modules/@s/b"
export function packageFolder(moduleId) {
  const id = moduleId.replace(/^\0/, '').split('?')[0];
  const at = id.lastIndexOf(MARK);
  if (at < 0) return null;
  const parts = id.slice(at + MARK.length).split('/');
  const name = parts[0].startsWith('@') ? parts.slice(0, 2) : parts.slice(0, 1);
  if (name.length === 0 || name.some((p) => !p)) return null;
  return id.slice(0, at + MARK.length) + name.join('/');
}

export function bundledPackages(file) {
  let root = process.cwd();
  return {
    name: 'quillery-bundled-packages',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_options, bundle) {
      if (!file) return;
      const folders = new Set();
      for (const output of Object.values(bundle)) {
        if (output.type !== 'chunk') continue;
        for (const [id, rendered] of Object.entries(output.modules)) {
          if (!rendered.renderedLength) continue;
          const folder = packageFolder(id);
          if (folder) folders.add(relative(root, folder));
        }
      }
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, [...folders].sort().map((f) => `${f}\n`).join(''));
    },
  };
}
