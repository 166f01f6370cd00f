import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { eventually } from '../fake-bridge.js';
import { updateHeaderData, renderContactCard } from '../../../src/editor/editor.js';
import { escapeHtml, escapeAttribute, shortenPath } from '../../../src/editor/header.js';
import { formatBirthday } from '../../../src/editor/contactcard.js';

const HOSTILE = '<img src=x onerror="window.hacked=1">&amp;';
let bridge;

beforeEach(() => {
  document.body.innerHTML = '<div id="note-header"></div><div id="contact-card" class="hidden"></div>';
  bridge = { invoke: vi.fn(async () => null), listen: vi.fn() };
  window.__QUILLERY__ = bridge;
});

afterEach(() => {
  delete window.__QUILLERY__;
  vi.restoreAllMocks();
});

const header = () => document.getElementById('note-header');
const card = () => document.getElementById('contact-card');

describe('note header', () => {
  it('renders every part as text, in order', async () => {
    updateHeaderData({
      title: HOSTILE,
      createdDate: 'Jan 2, 2024',
      modifiedInfo: 'Edited 1m ago',
      relativePath: `Work/${HOSTILE}.md`,
      notePath: `/v/Work/${HOSTILE}.md`,
      whispers: [{ character: 'sage', path: '/v/w/sage.md' }, { character: `"${HOSTILE}`, path: '/v/w/x.md' }],
      activeWhisper: 'sage',
    });
    const h = header();
    expect(h.classList.contains('visible')).toBe(true);
    expect(h.querySelector('img')).toBeNull();
    expect(h.querySelector('h1').textContent).toBe(HOSTILE);
    expect(h.querySelector('.note-path').title).toBe(`Work/${HOSTILE}.md`);
    expect(h.querySelector('.meta').textContent).toBe('Created Jan 2, 2024 \u00b7 Edited 1m ago');
    expect([...h.querySelectorAll('.note-action-btn')].map((b) => b.title)).toEqual(['Copy path', 'Show in Files']);
    const pills = [...h.querySelectorAll('.whisper-pill')];
    expect(pills.map((p) => p.textContent)).toEqual(['Note', 'Sage', `"${HOSTILE}`]);
    expect(pills.map((p) => p.classList.contains('active'))).toEqual([false, true, false]);
    expect(pills[2].dataset.character).toBe(`"${HOSTILE}`);
    expect(pills[1].dataset.path).toBe('/v/w/sage.md');

    h.querySelector('.note-action-btn[data-action="reveal-finder"]').click();
    h.querySelector('.note-path').click();
    expect(bridge.invoke.mock.calls).toEqual([
      ['reveal_in_finder', { path: `/v/Work/${HOSTILE}.md` }],
      ['reveal_in_finder', { path: `/v/Work/${HOSTILE}.md` }],
    ]);
  });

  it('shows only what is given and hides on an empty title, keeping the old content', () => {
    updateHeaderData({ title: 'T', createdDate: 'Jan 2, 2024', modifiedInfo: null, whispers: [] });
    expect(header().querySelector('.meta').textContent).toBe('Created Jan 2, 2024');
    expect(header().querySelector('.note-path, .note-actions, .whisper-toggle')).toBeNull();
    updateHeaderData({ title: '' });
    expect(header().classList.contains('visible')).toBe(false);
    expect(header().querySelector('h1').textContent).toBe('T');
  });

  it('shortens paths from the front', () => {
    const path = `${'a'.repeat(20)}/${'b'.repeat(20)}/${'c'.repeat(19)}`; // 61 characters
    expect(shortenPath(path, 60)).toBe(`\u2026/${'b'.repeat(20)}/${'c'.repeat(19)}`);
    expect(shortenPath('short/path', 60)).toBe('short/path');
    expect(shortenPath(`x/${'y'.repeat(70)}`, 60)).toBe(`\u2026/${'y'.repeat(70)}`);
  });

  it('escapes markup characters', () => {
    expect(escapeHtml(`<a href="x">&</a>'`)).toBe('&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;\'');
    expect(escapeAttribute(`"it's" & <b>`)).toBe('&quot;it&#39;s&quot; &amp; <b>');
  });
});

describe('contact card', () => {
  it('renders fields as text with links only to openable targets', async () => {
    renderContactCard({
      title: HOSTILE,
      company: '',
      role: 'Engineer',
      emails: [{ label: 'work', value: 'ada@example.org' }, { label: '', value: `${HOSTILE}@x` }],
      phones: [{ label: 'cell', value: '5551234' }, { label: '', value: '+1 555' }, { label: 'home', value: '030 123 45' }],
      birthday: '1990-05-01',
      addresses: [{ label: 'home', value: '1 Main St' }],
      social: [{ label: 'site', value: 'https://ada.example' }, { label: 'bad', value: 'javascript:alert(1)' }],
    });
    const c = card();
    expect(c.classList.contains('hidden')).toBe(false);
    expect(c.querySelector('img')).toBeNull();
    expect(c.querySelector('.contact-name').textContent).toBe(HOSTILE);
    expect(c.querySelector('.contact-company').textContent).toBe('Engineer');
    const lines = [...c.querySelectorAll('.contact-field')];
    expect(lines).toHaveLength(9);
    expect(lines.every((l) => l.querySelector('svg.contact-field-icon'))).toBe(true);
    expect(lines.map((l) => l.textContent)).toEqual([
      'ada@example.org(work)', `${HOSTILE}@x`, '5551234(cell)', '+1 555', '030 123 45(home)',
      formatBirthday('1990-05-01'), '1 Main St(home)', 'https://ada.example(site)', 'javascript:alert(1)(bad)',
    ]);
    const links = [...c.querySelectorAll('a.contact-link')].map((a) => a.getAttribute('href'));
    expect(links).toEqual(['mailto:ada@example.org', 'tel:5551234', 'tel:03012345', 'https://ada.example']);

    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    c.querySelector('a.contact-link').dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    await eventually(() => expect(bridge.invoke).toHaveBeenCalledWith('plugin:shell|open', { path: 'mailto:ada@example.org' }));
  });

  it('joins company and role, and hides when there is no card', () => {
    renderContactCard({ title: '', company: 'ACME', role: 'CEO', emails: [], phones: [], birthday: null, addresses: [], social: [] });
    expect(card().querySelector('.contact-name')).toBeNull();
    expect(card().querySelector('.contact-company').textContent).toBe('ACME \u00b7 CEO');
    renderContactCard(null);
    expect(card().classList.contains('hidden')).toBe(true);
    expect(card().childNodes).toHaveLength(0);
  });

  it('formats a date birthday in long form and leaves free text alone', () => {
    expect(formatBirthday('1990-05-01')).toBe(new Date(1990, 4, 1).toLocaleDateString(undefined,
      { month: 'long', day: 'numeric', year: 'numeric' }));
    expect(formatBirthday('1990-05-01')).toMatch(/May/);
    expect(formatBirthday('early May')).toBe('early May');
  });
});
