// The npm packages a page build carries, read from its source maps: every source file that put
// code into an output file is named there. Prints the package folders (relative to the page's
// root, e.g. "node_modules/markdown-it"), one a line, sorted.
//   node bundled-from-maps.mjs OUT_DIR UI_ROOT
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';

const [outDir, uiRoot] = process.argv.slice(2);
const mark = '/node_modules/';
const folders = new Set();
const assets = join(outDir, 'assets');
for (const name of readdirSync(assets).filter((n) => n.endsWith('.map'))) {
  const map = JSON.parse(readFileSync(join(assets, name), 'utf8'));
  for (const source of map.sources) {
    const file = resolve(dirname(join(assets, name)), map.sourceRoot ?? '', source);
    const at = file.lastIndexOf(mark);
    if (at < 0) continue;
    const parts = file.slice(at + mark.length).split('/');
    const pkg = parts[0].startsWith('@') ? `${parts[0]}/${parts[1]}` : parts[0];
    folders.add(relative(uiRoot, file.slice(0, at + mark.length) + pkg));
  }
}
process.stdout.write([...folders].sort().map((f) => `${f}\n`).join(''));
