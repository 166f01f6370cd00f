import { describe, expect, it, vi } from 'vitest';
import { DOMParser as PMDOMParser, DOMSerializer } from 'prosemirror-model';
import { editorSchema } from '../../src/editor/schema.js';
import {
  markdownParser,
  markdownSerializer,
  normalizeEmptyParagraphs,
  parseMarkdown,
  serializeCellInline,
} from '../../src/editor/markdown.js';

const NBSP = '\u00a0';
const { nodes: n, marks: m } = editorSchema;
const p = (...content) => n.paragraph.create(null, content.map((c) => (typeof c === 'string' ? editorSchema.text(c) : c)));
const doc = (...content) => n.doc.create(null, content);
const toMd = (d) => markdownSerializer.serialize(d);
const roundTrip = (text) => toMd(parseMarkdown(text));

// Markdown as a note holds it -> document -> Markdown as the editor writes it back.
const GOLDEN = [
  ['empty middle paragraph kept', `A\n\n${NBSP}\n\nB`, `A\n\n${NBSP}\n\nB`],
  ['dash bullets become stars', '- a\n- b', '* a\n* b'],
  ['plus bullets become stars', '+ a\n+ b', '* a\n* b'],
  ['parenthesis numbers become dots', '1) x\n2) y', '1. x\n2. y'],
  ['ordered list keeps its start', '3. a\n4. b', '3. a\n4. b'],
  ['numbers right-aligned to the widest', '9. a\n10. b', ' 9. a\n10. b'],
  ['loose list keeps blank lines', '- a\n\n- b', '* a\n\n* b'],
  ['nested list indented two spaces', '- a\n  - b', '* a\n  * b'],
  // CommonMark reads the written form as one loose list: the items stay, the split does not.
  ['adjacent lists of one kind get an extra blank line', '- a\n\n+ b', '* a\n\n\n* b', { rereads: false }],
  ['bold italic: italic pair inside the bold pair', '***x***', '***x***'],
  ['marks', 'a *em* **strong** `code` [l](https://x.org "T")', 'a *em* **strong** `code` [l](https://x.org "T")'],
  ['autolink written in angle brackets', '<https://example.org>', '<https://example.org>'],
  ['code with backticks', '`` a`b ``', '`` a`b ``'],
  ['headings', '# One\n\n###### Six', '# One\n\n###### Six'],
  ['setext heading becomes atx', 'Title\n=====', '# Title'],
  ['setext heading with a hard break keeps its text', 'Foo\\\nbar\n===', '# Foo bar'],
  ['fenced code keeps its info string', '```js\nlet a = 1;\n\nb();\n```', '```js\nlet a = 1;\n\nb();\n```'],
  ['indented code becomes fenced', '    code\n    more', '```\ncode\nmore\n```'],
  ['fence longer than the code\'s backticks', '````\n```\n````', '````\n```\n````'],
  ['blockquote', '> a\n>\n> b', '> a\n>\n> b'],
  ['thematic break', '***', '---'],
  ['image alt is its whole text', '![alt *x*](a\\(b\\).png "t")', '![alt x](a\\(b\\).png "t")'],
  ['hard break', 'a\\\nb', 'a\\\nb'],
  ['soft break becomes a space', 'a\nb', 'a b'],
  ['special characters escaped', 'a\\*b\\_c d_ _e \\[x\\] \\~', 'a\\*b_c d\\_ \\_e \\[x\\] \\~'],
  ['block-start markers escaped', '\\# no\n\n1\\. no\n\n\\- no\n\n\\> no', '\\# no\n\n1\\. no\n\n\\- no\n\n\\> no'],
  ['raw HTML stays text', '<b>x</b>', '<b>x</b>'],
  ['table', '| a | b |\n|---|---|\n| 1 | 2 |', '| a | b |\n| --- | --- |\n| 1 | 2 |\n'],
  ['table alignment row', '| c | r | n | l |\n|:-:|--:|---|:--|\n| 1 | 2 | 3 | 4 |',
    '| c | r | n | l |\n| :---: | ---: | --- | :--- |\n| 1 | 2 | 3 | 4 |\n'],
  ['table bar escaped, also in code', '| a |\n|---|\n| x \\| y `p\\|q` |', '| a |\n| --- |\n| x \\| y `p\\|q` |\n'],
  ['table cell marks', '| h |\n|---|\n| ***bi*** [l](https://x.org) |', '| h |\n| --- |\n| ***bi*** [l](https://x.org) |\n'],
  ['table then paragraph', '| a |\n|---|\n| 1 |\n\nafter', '| a |\n| --- |\n| 1 |\n\nafter'],
  ['table inside a quote', '> | a |\n> |---|\n> | 1 |', '> | a |\n> | --- |\n> | 1 |\n'],
  ['table with empty cells', '|  |  |\n|---|---|\n|  |  |', '|  |  |\n| --- | --- |\n|  |  |\n'],
  ['no strikethrough, task lists or bare URLs', '~~x~~ https://x.org', '\\~\\~x\\~\\~ https://x.org'],
  ['no typographic replacements', '"a" -- b...', '"a" -- b...'],
];

describe('Markdown round trip', () => {
  it.each(GOLDEN)('%s', (_name, input, expected, { rereads = true } = {}) => {
    const written = roundTrip(input);
    expect(written).toBe(expected);
    // What the editor writes reads back to the same document.
    if (rereads) expect(parseMarkdown(written).eq(parseMarkdown(input))).toBe(true);
  });
});

describe('reading Markdown', () => {
  it('reads the empty paragraph convention at the top level only', () => {
    expect(parseMarkdown(`A\n\n${NBSP}\n\nB`).eq(doc(p('A'), p(), p('B')))).toBe(true);
    const listed = doc(n.bullet_list.create({ tight: false }, [n.list_item.create(null, [p('a'), p()])]));
    const written = toMd(listed);
    expect(written).toBe(`* a\n\n  ${NBSP}`);
    const item = parseMarkdown(written).firstChild.firstChild;
    expect(item.childCount).toBe(2);
    expect([0, 1].includes(item.child(1).content.size)).toBe(true);
  });

  it('normalizeEmptyParagraphs replaces only a lone no-break space', () => {
    const d = doc(p(NBSP), p(`${NBSP}x`), n.blockquote.create(null, [p(NBSP)]));
    const out = normalizeEmptyParagraphs(d);
    expect(out.child(0).content.size).toBe(0);
    expect(out.child(1).textContent).toBe(`${NBSP}x`);
    expect(out.child(2).firstChild.textContent).toBe(NBSP);
  });

  it('maps the tokens to nodes and attributes', () => {
    const d = parseMarkdown('5. a\n6. b\n\n```py\nx\n```\n\n![i](s.png)\n\n| h | k |\n|:-:|---|\n| c | d |');
    const [list, code, image, table] = [d.child(0), d.child(1), d.child(2).firstChild, d.child(3)];
    expect(list.type.name).toBe('ordered_list');
    expect(list.attrs).toEqual({ order: 5, tight: true });
    expect(code.attrs.params).toBe('py');
    expect(image.attrs).toEqual({ src: 's.png', alt: 'i', title: null });
    expect(table.childCount).toBe(2);
    const [h, k] = [table.child(0).child(0), table.child(0).child(1)];
    expect([h.type.name, h.attrs.textAlign, k.attrs.textAlign]).toEqual(['table_header', 'center', null]);
    expect(table.child(1).child(0).type.name).toBe('table_cell');
    expect(table.child(1).child(0).attrs.textAlign).toBe('center');
  });

  it('refuses a body nested deeper than it can read instead of truncating it', () => {
    const deep = '>'.repeat(150) + ' deep\n\nafter';
    expect(parseMarkdown(deep)).toBeNull();
    // Nesting that ordinary notes use reads fine (the plain CommonMark cap of 20 would cut it).
    const nested = Array.from({ length: 15 }, (_, i) => '  '.repeat(i) + '- item').join('\n') + '\n\nend';
    const d = parseMarkdown(nested);
    expect(d.lastChild.textContent).toBe('end');
  });

  it('answers null when the tokenizer fails', () => {
    const spy = vi.spyOn(markdownParser, 'parse').mockImplementation(() => {
      throw new Error('boom');
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      expect(parseMarkdown('text')).toBeNull();
    } finally {
      spy.mockRestore();
      log.mockRestore();
    }
  });
});

describe('writing tables', () => {
  const cell = (content, attrs = {}) => n.table_cell.create(attrs, content);
  const header = (content, attrs = {}) => n.table_header.create(attrs, content);

  it('writes a hard break in a cell as <br>, which reads back as text', () => {
    const t = n.table.create(null, [
      n.table_row.create(null, [header(editorSchema.text('h'))]),
      n.table_row.create(null, [cell([editorSchema.text('a'), n.hard_break.create(), editorSchema.text('b')])]),
    ]);
    const written = toMd(doc(t));
    expect(written).toBe('| h |\n| --- |\n| a<br>b |\n');
    expect(parseMarkdown(written).firstChild.child(1).firstChild.textContent).toBe('a<br>b');
  });

  it('takes the first row as the header row and drops widths and spans', () => {
    const t = n.table.create(null, [
      n.table_row.create(null, [cell(editorSchema.text('x'), { colwidth: [120], textAlign: 'right' }),
        cell(null, { colspan: 1 })]),
      n.table_row.create(null, [cell(editorSchema.text('y')), cell(editorSchema.text('z'))]),
    ]);
    const written = toMd(doc(t));
    expect(written).toBe('| x |  |\n| ---: | --- |\n| y | z |\n');
    const back = parseMarkdown(written).firstChild.child(0).child(0);
    expect(back.type.name).toBe('table_header');
    expect(back.attrs.colwidth).toBeNull();
  });

  it('shows a cell\'s alignment as its style and reads it back from pasted markup', () => {
    const t = parseMarkdown('| a | b |\n|--:|---|').firstChild;
    const dom = DOMSerializer.fromSchema(editorSchema).serializeNode(t);
    const [right, plain] = dom.querySelectorAll('th');
    expect(right.getAttribute('style')).toBe('text-align: right;');
    expect(plain.hasAttribute('style')).toBe(false);
    const div = document.createElement('div');
    div.innerHTML = '<table><tr><td style="text-align: center">x</td><td style="text-align: justify">y</td></tr></table>';
    const row = PMDOMParser.fromSchema(editorSchema).parse(div).firstChild.firstChild;
    expect([row.child(0).attrs.textAlign, row.child(1).attrs.textAlign]).toEqual(['center', null]);
  });

  it('writes nothing for a table without rows', () => {
    expect(toMd(doc(p('a'), n.table.create(), p('b')))).toBe('a\n\nb');
  });

  it('serializeCellInline: bars escaped, code wrapped once, marks nested in schema order', () => {
    const link = m.link.create({ href: 'https://x.org' });
    const c = cell([
      editorSchema.text('a|b ', [m.code.create()]),
      editorSchema.text('it', [m.em.create(), m.strong.create(), link]),
      editorSchema.text(' *raw*'),
      n.image.create({ src: 'i.png' }),
    ]);
    expect(serializeCellInline(c)).toBe('`a\\|b `[***it***](https://x.org) *raw*');
  });
});
