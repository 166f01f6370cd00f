// Writes the package's copyright file in the machine-readable format: the head (the project's
// own entry, packaging/copyright.head), then one paragraph per file set the program carries:
// the font, then every npm package the page's build listed (packaging/bundled-packages.mjs).
// Names, copyright lines and licences come from each package's own package.json and licence
// file, so the file follows the packages as they change.
//   node copyright.mjs HEAD UI_ROOT PACKAGE_LIST OUT [FILES=LICENCE-NAME=LICENCE-FILE ...]
// FILES and LICENCE-FILE of the extra entries are relative to the source root (UI_ROOT's parent).
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';

// The holders named by "Copyright (c) 2014 A, B." lines of a licence text; "copyright notice",
// "Copyright Holder(s)" and the like are the licence's own words.
export function copyrightLines(text) {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => /^(Copyright\b|\(c\)|©)/.test(line) && !/^copyright (notice|holders?|owners?|statements?)\b/i.test(line))
    .map((line) => line.replace(/^copyright\s*(\(c\)|©)?\s*/i, '').replace(/^(\(c\)|©)\s*/i, ''))
    .filter(Boolean);
}

// An SPDX expression as the format writes it: "(MIT OR Apache-2.0)" -> "MIT or Apache-2.0".
export function licenceName(spdx) {
  return String(spdx).replace(/[()]/g, '').replace(/\s+OR\s+/g, ' or ').replace(/\s+AND\s+/g, ' and ').trim();
}

// A field's further lines: each indented by a space, an empty line written as " .".
function continuation(text) {
  return text
    .replace(/\s+$/, '')
    .split(/\r?\n/)
    .map((line) => (line.trim() === '' ? ' .' : ` ${line.replace(/\s+$/, '')}`))
    .join('\n');
}

export function paragraph({ files, copyright, licence, text }) {
  const [first, ...rest] = copyright;
  return [
    `Files: ${files}`,
    `Copyright: ${first}${rest.map((line) => `\n ${line}`).join('')}`,
    `License: ${licence}\n${continuation(text)}`,
  ].join('\n');
}

function authorText(author) {
  if (!author) return null;
  if (typeof author === 'string') return author;
  return [author.name, author.email && `<${author.email}>`].filter(Boolean).join(' ') || null;
}

// One npm package, from its folder: its name, copyright lines and licence.
export function packageEntry(folder, filesPattern) {
  const meta = JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8'));
  const licenceFile = readdirSync(folder)
    .filter((name) => /^(licen[cs]e|copying)/i.test(name))
    .sort()[0];
  if (!licenceFile) throw new Error(`${meta.name}: no licence file in ${folder}`);
  const text = readFileSync(join(folder, licenceFile), 'utf8');
  const spdx = typeof meta.license === 'object' ? meta.license?.type : meta.license;
  if (!spdx) throw new Error(`${meta.name}: package.json names no licence`);
  let copyright = copyrightLines(text);
  if (copyright.length === 0) copyright = [authorText(meta.author)].filter(Boolean);
  if (copyright.length === 0) throw new Error(`${meta.name}: neither its licence nor its package.json names a holder`);
  return { name: meta.name, version: meta.version, files: filesPattern, copyright, licence: licenceName(spdx), text };
}

function main([head, uiRoot, list, out, ...extras]) {
  const sourceRoot = dirname(uiRoot);
  const parts = [readFileSync(head, 'utf8').replace(/\s+$/, '')];
  for (const extra of extras) {
    const [files, licence, licenceFile] = extra.split('=');
    const text = readFileSync(join(sourceRoot, licenceFile), 'utf8');
    parts.push(paragraph({ files, copyright: copyrightLines(text), licence, text }));
  }
  const folders = readFileSync(list, 'utf8').split('\n').filter(Boolean);
  if (folders.length === 0) throw new Error(`${list} names no package`);
  for (const folder of folders) {
    const absolute = join(uiRoot, folder);
    const entry = packageEntry(absolute, `${relative(sourceRoot, absolute)}/*`);
    parts.push(`${paragraph(entry)}\nComment: ${entry.name} ${entry.version}, npm package`);
  }
  writeFileSync(out, `${parts.join('\n\n')}\n`);
}

if (process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href) main(process.argv.slice(2));
