// The note header above the editor: title, path, dates, actions and whisper pills. Every text
// comes from a note or the back end and is put into the page as text.
import { invoke } from '../host/api.js';
import { icon, element } from './icons.js';

export function escapeHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

export function escapeAttribute(text) {
  return String(text).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

export function shortenPath(path, limit) {
  if (path.length <= limit) return path;
  let parts = path.split('/');
  while (parts.length > 1 && ('\u2026/' + parts.join('/')).length > limit) parts = parts.slice(1);
  return '\u2026/' + parts.join('/');
}

export function capitalize(text) {
  if (!text) return text;
  const first = String.fromCodePoint(text.codePointAt(0));
  return first.toUpperCase() + text.slice(first.length);
}

function revealNote(path) {
  invoke('reveal_in_finder', { path }).catch((err) => console.error('Reveal failed:', err));
}

function actionButton(action, tooltip, iconName, onClick) {
  const button = element('button', 'note-action-btn');
  button.type = 'button';
  button.dataset.action = action;
  button.title = tooltip;
  button.appendChild(icon(iconName, 14));
  button.addEventListener('click', onClick);
  return button;
}

function whisperPill(label, character, path, active) {
  const pill = element('button', 'whisper-pill' + (active ? ' active' : ''), label);
  pill.type = 'button';
  pill.dataset.character = character;
  if (path !== null) pill.dataset.path = path;
  return pill;
}

export function updateHeaderData(data) {
  const header = document.getElementById('note-header');
  if (!header) return;
  if (!data || !data.title) {
    header.classList.remove('visible');
    return;
  }
  header.classList.add('visible');
  const { createdDate, modifiedInfo, relativePath, notePath } = data;
  const whispers = data.whispers || [];
  const activeWhisper = data.activeWhisper ?? null;
  const parts = [element('h1', '', data.title)];

  if (relativePath) {
    const line = element('div', 'note-path', shortenPath(relativePath, 60));
    line.title = relativePath;
    line.addEventListener('click', () => {
      if (notePath) revealNote(notePath);
    });
    parts.push(line);
  }

  const row = element('div', 'meta-row');
  const meta = [];
  if (createdDate) meta.push(`Created ${createdDate}`);
  if (modifiedInfo) meta.push(modifiedInfo);
  row.appendChild(element('span', 'meta', meta.join(' \u00b7 ')));
  if (notePath) {
    const actions = element('div', 'note-actions');
    actions.appendChild(actionButton('copy-path', 'Copy path', 'copy', () => {
      try {
        Promise.resolve(navigator.clipboard.writeText(notePath)).catch(() => {});
      } catch {
        // A page without clipboard access just does not copy.
      }
    }));
    actions.appendChild(actionButton('reveal-finder', 'Show in Files', 'reveal', () => revealNote(notePath)));
    row.appendChild(actions);
  }
  if (whispers.length) {
    const toggle = element('div', 'whisper-toggle');
    toggle.appendChild(whisperPill('Note', '', null, !activeWhisper));
    for (const whisper of whispers) {
      toggle.appendChild(whisperPill(capitalize(whisper.character), whisper.character, whisper.path,
        whisper.character === activeWhisper));
    }
    row.appendChild(toggle);
  }
  parts.push(row);
  header.replaceChildren(...parts);
}
