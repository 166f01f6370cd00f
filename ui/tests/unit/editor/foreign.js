// Markdown that other editors write and this one has no structure for. After the note is loaded,
// one word is typed into another paragraph (or at the end of the construct's own last one) and the
// note is saved, each must still be there byte for byte.
export const FOREIGN_CONSTRUCTS = [
  { name: 'task list', construct: '- [ ] task\n- [x] done' },
  { name: 'strikethrough', construct: 'was ~~wrong~~ right' },
  { name: 'footnote mark and footnote', construct: 'Claim[^1] and more.\n\n[^1]: The source, page 3.' },
  { name: 'bare URL', construct: 'See https://example.org/a_b_c?x=1&y=2#top and www.example.org.' },
  { name: 'inline HTML', construct: 'one<br>two <kbd>Ctrl</kbd> <!-- note -->' },
  { name: 'HTML block', construct: '<details>\n<summary>More</summary>\n\nHidden *text*\n</details>' },
  { name: 'emoji shortcode', construct: 'Done :white_check_mark: :+1:' },
  { name: 'wiki-style links', construct: 'See [[Other Note]] and [[Other Note|an alias]] and ![[image.png]]' },
  { name: 'inline maths', construct: 'Euler: $e^{i\\pi} + 1 = 0$ and $a_1 * b_2$' },
  { name: 'display maths', construct: '$$\n\\frac{a}{b} = c_{n+1}\n$$' },
  { name: 'highlight, sub and superscript', construct: '==marked== H~2~O x^2^' },
  { name: 'tags and block ids', construct: '#project #to-do ^block-1' },
  { name: 'callout', construct: '> [!NOTE] Title\n> Body text' },
  { name: 'template fields', construct: '{{date:YYYY-MM-DD}} {% raw %}' },
  { name: 'escapes the author wrote', construct: '\\*not em\\* and 5 \\* 3 and a\\_b' },
  { name: 'reference link and its definition',
    construct: 'Read [the guide][guide] or [guide].\n\n[guide]: https://example.org/guide "Guide"\n\nSee [guide] again.' },
];

// The note each construct is tested in: the word is typed at the end of the first paragraph.
export const BEFORE = 'Intro line';
export const TYPED = ' word';
export function noteWith(construct) {
  return `${BEFORE}\n\n${construct}\n\nLast line`;
}
