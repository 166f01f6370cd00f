// The settings view: the Brains, Editor, Theme, Font and About panels. It replaces the
// notes mode while open; every change is stored by the back end and applied at once.
import '../styles/settings-extra.css';
import { errorText } from '../common/notice.js';
import { el } from './dom.js';
import { invoke, invokePlugin, listen } from '../host/api.js';
import { saveOrAskToLeave } from '../notes/session.js';
import { applyTheme, applyEditorSettings } from './theme.js';
import { activeVault, renderBrainTabs } from './tabs.js';
import { renderAboutPanel } from './about.js';
import { initCreateBrainDialog, openCreateBrainDialog, closeCreateBrainDialog, isCreateBrainDialogOpen } from '../onboarding/onboarding.js';

export const BRAIN_PATH_LIMIT = 50;

// Choosing one of these themes also picks its font.
export const THEME_FONTS = new Map([['antropique', 'serif']]);

export const DEFAULT_EDITOR_SETTINGS = Object.freeze({
  font_size: 16,
  font_family: 'system',
  line_wrapping: true,
  tab_size: 2,
  use_tabs: false,
  cursor_style: 'native',
  cursor_blink: true,
});

let snapshot = { vaults: [], active_vault: null };
let settingsOpen = false;
let editorSettings = { ...DEFAULT_EDITOR_SETTINGS };
let cardsGeneration = 0;
let initialised = false;

const byId = (id) => document.getElementById(id);

// Counted in characters, not UTF-16 units, so a name with emoji is not cut short.
const charLength = (text) => [...text].length;

// Keeps the end of a long path: whole components from the right while they fit in
// limit - 3 characters, behind ".../".
export function shortenBrainPath(path, limit = BRAIN_PATH_LIMIT) {
  const text = String(path);
  if (charLength(text) <= limit) return text;
  const room = limit - 3;
  const parts = text.split('/');
  let result = parts[parts.length - 1];
  for (let i = parts.length - 2; i >= 0 && charLength(result) <= room; i--) {
    const next = `${parts[i]}/${result}`;
    if (charLength(next) > room) break;
    result = next;
  }
  return `.../${result}`;
}

export function brainStatsText(stats) {
  const count = (n, one, many) => `${n} ${n === 1 ? one : many}`;
  let text = `${count(stats.section_count, 'section', 'sections')} · ${count(stats.note_count, 'note', 'notes')}`;
  if (stats.last_modified) text += ` · ${stats.last_modified}`;
  return text;
}

export function isSettingsOpen() {
  return settingsOpen;
}

// --- the view ---

export async function openSettingsView() {
  if (settingsOpen) return;
  for (const id of ['top-bar', 'notes-mode', 'git-view', 'status-bar']) byId(id)?.classList.add('hidden');
  document.body.classList.add('settings-active');
  byId('settings-view')?.classList.remove('hidden');
  settingsOpen = true;
  try {
    snapshot = await invoke('get_settings');
    await renderBrainCards();
    const theme = await invoke('get_theme');
    applyTheme(theme);
    markTheme(theme);
  } catch (err) {
    console.error('Failed to load settings:', err);
  }
}

export function closeSettingsView() {
  if (!settingsOpen) return;
  byId('settings-view')?.classList.add('hidden');
  byId('top-bar')?.classList.remove('hidden');
  byId('status-bar')?.classList.remove('hidden');
  document.body.classList.remove('settings-active');
  const gitOpen = sessionStorage.getItem('git-view-open');
  byId(gitOpen ? 'git-view' : 'notes-mode')?.classList.remove('hidden');
  settingsOpen = false;
}

function showPanel(tab) {
  document.querySelectorAll('.settings-tab').forEach((t) => t.classList.toggle('active', t.dataset.tab === tab));
  document.querySelectorAll('.settings-panel').forEach((p) => p.classList.toggle('active', p.id === `panel-${tab}`));
  // The panels share one scrolling pane: a new panel starts at its title.
  const content = byId('settings-content');
  if (content) content.scrollTop = 0;
  if (tab === 'brains') renderBrainCards();
  if (tab === 'mnemora') renderAboutPanel();
}

// --- Brains panel ---

const SVG_NS = 'http://www.w3.org/2000/svg';

function icon(gitEnabled) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '1.5');
  const add = (tag, attrs) => {
    const el = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    svg.append(el);
  };
  if (gitEnabled) {
    svg.classList.add('brain-icon-git');
    add('path', { d: 'M1 8h4M11 8h4' });
    add('circle', { cx: '8', cy: '8', r: '3' });
  } else {
    svg.classList.add('brain-icon-folder');
    add('path', { d: 'M1.5 4.5a1 1 0 0 1 1-1h3.5l1.5 1.5h6a1 1 0 0 1 1 1v6.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z' });
  }
  return svg;
}

function brainCard(vault, { stats, git, isActive, canRemove }) {
  const card = el('div', 'brain-settings-card');
  if (isActive) card.classList.add('active');
  card.dataset.vaultId = vault.id;

  const header = el('div', 'brain-card-header');
  header.append(icon(git?.enabled === true), el('span', 'brain-card-name', vault.name));
  if (isActive) header.append(el('span', 'brain-card-dot'));
  card.append(header);

  const path = el('div', 'brain-card-path', shortenBrainPath(vault.path));
  path.title = vault.path;
  card.append(path);
  if (stats) card.append(el('div', 'brain-card-stats', brainStatsText(stats)));

  const actions = el('div', 'brain-card-actions');
  const remove = el('button', 'btn brain-remove-btn', 'Remove');
  remove.disabled = !canRemove;
  remove.addEventListener('click', () => removeBrain(vault));
  actions.append(remove);
  if (!isActive) {
    const activate = el('button', 'btn brain-activate-btn', 'Set as active');
    activate.addEventListener('click', () => activateBrain(vault));
    actions.append(activate);
  }
  card.append(actions);

  if (git?.enabled && git.has_gitignore === false) {
    const line = el('div', 'brain-card-gitignore');
    const seed = el('button', 'btn brain-seed-btn', 'Seed .gitignore');
    seed.addEventListener('click', () => seedGitignore(vault));
    line.append(seed);
    card.append(line);
  }
  return card;
}

export async function renderBrainCards() {
  const container = byId('brains-cards');
  if (!container) return;
  // A later drawing wins: an earlier one still waiting for its answers is dropped.
  const generation = ++cardsGeneration;
  const vaults = [...(snapshot.vaults ?? [])];
  const details = await Promise.all(
    vaults.map(async (vault) => {
      const [stats, git] = await Promise.all([
        invoke('get_vault_stats', { vaultId: vault.id }).catch((err) => {
          console.error('Failed to get stats for vault:', vault.id, err);
          return null;
        }),
        invoke('get_git_status', { vaultPath: vault.path }).catch(() => null),
      ]);
      return { stats, git };
    }),
  );
  if (generation !== cardsGeneration) return;
  const active = activeVault(snapshot);
  const canRemove = vaults.length > 1;
  container.replaceChildren(
    ...vaults.map((vault, i) => brainCard(vault, { ...details[i], isActive: vault === active, canRemove })),
  );
}

async function activateBrain(vault) {
  if (!(await saveOrAskToLeave())) return;
  try {
    await invoke('set_active_vault', { vaultId: vault.id });
  } catch (err) {
    console.error('Failed to set active vault:', err);
    return;
  }
  snapshot.active_vault = vault.id;
  location.reload();
}

async function removeBrain(vault) {
  if ((snapshot.vaults ?? []).length <= 1) return;
  const wasActive = activeVault(snapshot)?.id === vault.id;
  if (wasActive && !(await saveOrAskToLeave())) return;
  try {
    await invoke('remove_vault', { vaultId: vault.id });
  } catch (err) {
    console.error('Failed to remove vault:', err);
    return;
  }
  snapshot.vaults = snapshot.vaults.filter((v) => v.id !== vault.id);
  if (wasActive) {
    snapshot.active_vault = snapshot.vaults[0]?.id ?? null;
    location.reload();
    return;
  }
  await renderBrainCards();
  renderBrainTabs(snapshot);
}

async function seedGitignore(vault) {
  try {
    await invoke('seed_gitignore', { vaultPath: vault.path });
  } catch (err) {
    console.error('Git action seed-gitignore failed:', err);
    return;
  }
  await renderBrainCards();
}

function addBrainMenuOpen() {
  return byId('add-brain-dropdown')?.classList.contains('active') ?? false;
}

function setAddBrainMenu(openIt) {
  byId('add-brain-dropdown')?.classList.toggle('active', openIt);
  byId('add-brain-menu')?.classList.toggle('hidden', !openIt);
}

async function addLocalFolder() {
  let vault;
  try {
    vault = await invoke('add_vault');
  } catch (err) {
    try {
      await invokePlugin('dialog', 'message', { message: errorText(err), title: 'Quillery', kind: 'error' });
    } catch (boxErr) {
      console.error('Failed to add vault:', err, boxErr);
    }
    return;
  }
  if (!vault) return;
  snapshot.vaults = [...(snapshot.vaults ?? []), vault];
  await renderBrainCards();
}

async function brainCreated(vault) {
  snapshot.vaults = [...(snapshot.vaults ?? []), vault];
  await renderBrainCards();
  renderBrainTabs(snapshot);
}

// --- Editor, Theme and Font panels ---

function markOne(selector, isChosen) {
  document.querySelectorAll(selector).forEach((node) => node.classList.toggle('active', isChosen(node)));
}

function markTheme(theme) {
  markOne('#theme-options .theme-option', (n) => n.dataset.theme === theme);
}

function markEditorControls(s) {
  markOne('#text-size-options .option-card', (n) => Number(n.dataset.size) === s.font_size);
  markOne('#tab-size-cards .tab-card, #tab-width-cards .tab-card', (n) => Number(n.dataset.size) === s.tab_size);
  byId('tab-size-cards')?.classList.toggle('hidden', s.use_tabs);
  byId('tab-width-cards')?.classList.toggle('hidden', !s.use_tabs);
  byId('use-spaces-btn')?.classList.toggle('active', !s.use_tabs);
  byId('use-tabs-btn')?.classList.toggle('active', s.use_tabs);
  markOne('#cursor-style-options .cursor-option', (n) => n.dataset.cursor === s.cursor_style);
  markOne('#font-family-options .font-option', (n) => n.dataset.font === s.font_family);
  const wrap = byId('line-wrapping-toggle');
  if (wrap) wrap.checked = s.line_wrapping;
  const blink = byId('cursor-blink-toggle');
  if (blink) blink.checked = s.cursor_blink;
}

// One field changed: mark, apply and store the whole object. A failed store is not
// shown; the page keeps what it applied.
async function changeEditorSetting(field, value) {
  editorSettings = { ...editorSettings, [field]: value };
  markEditorControls(editorSettings);
  applyEditorSettings(editorSettings);
  try {
    await invoke('set_editor_settings', { settings: editorSettings });
  } catch (err) {
    console.error('Failed to save editor settings:', err);
  }
}

async function chooseTheme(theme) {
  try {
    await invoke('set_theme', { theme });
  } catch (err) {
    // Applied only once stored, so a failure leaves the page as it was.
    console.error('Failed to set theme:', err);
    return;
  }
  applyTheme(theme);
  markTheme(theme);
  const font = THEME_FONTS.get(theme);
  if (font && editorSettings.font_family !== font) await changeEditorSetting('font_family', font);
}

async function loadEditorSettings() {
  try {
    editorSettings = { ...DEFAULT_EDITOR_SETTINGS, ...(await invoke('get_editor_settings')) };
  } catch (err) {
    console.error('Failed to load editor settings:', err);
    return;
  }
  applyEditorSettings(editorSettings);
  markEditorControls(editorSettings);
}

function bindClicks(selector, handler) {
  document.querySelectorAll(selector).forEach((node) => node.addEventListener('click', () => handler(node)));
}

function bindEditorPanel() {
  bindClicks('#text-size-options .option-card', (n) => changeEditorSetting('font_size', Number(n.dataset.size)));
  bindClicks('#tab-size-cards .tab-card, #tab-width-cards .tab-card', (n) =>
    changeEditorSetting('tab_size', Number(n.dataset.size)),
  );
  byId('use-spaces-btn')?.addEventListener('click', () => changeEditorSetting('use_tabs', false));
  byId('use-tabs-btn')?.addEventListener('click', () => changeEditorSetting('use_tabs', true));
  bindClicks('#cursor-style-options .cursor-option', (n) => changeEditorSetting('cursor_style', n.dataset.cursor));
  const wrap = byId('line-wrapping-toggle');
  wrap?.addEventListener('change', () => changeEditorSetting('line_wrapping', wrap.checked));
  const blink = byId('cursor-blink-toggle');
  blink?.addEventListener('change', () => changeEditorSetting('cursor_blink', blink.checked));
  bindClicks('#font-family-options .font-option', (n) => changeEditorSetting('font_family', n.dataset.font));
  bindClicks('#theme-options .theme-option', (n) => chooseTheme(n.dataset.theme));
}

function bindBrainsPanel() {
  const dropdown = byId('add-brain-dropdown');
  byId('add-brain-btn')?.addEventListener('click', () => setAddBrainMenu(!addBrainMenuOpen()));
  document.addEventListener('click', (event) => {
    if (addBrainMenuOpen() && dropdown && !dropdown.contains(event.target)) setAddBrainMenu(false);
  });
  byId('add-brain-menu')
    ?.querySelectorAll('.dropdown-item')
    .forEach((item) =>
      item.addEventListener('click', () => {
        setAddBrainMenu(false);
        if (item.dataset.action === 'local') addLocalFolder();
        if (item.dataset.action === 'create') openCreateBrainDialog();
      }),
    );
  initCreateBrainDialog(brainCreated);
}

// Runs before the page's own key handling, so one Escape closes one thing: the dialog,
// else the menu, else the view. With the view closed the key goes on to the page.
function onEscape(event) {
  if (event.key !== 'Escape') return;
  if (isCreateBrainDialogOpen()) {
    closeCreateBrainDialog();
  } else if (addBrainMenuOpen()) {
    setAddBrainMenu(false);
  } else if (settingsOpen) {
    closeSettingsView();
  } else {
    return;
  }
  event.stopPropagation();
}

export function initSettingsView() {
  if (initialised) return;
  initialised = true;
  loadEditorSettings();
  bindClicks('.settings-tab', (tab) => showPanel(tab.dataset.tab));
  // The tabs are one stop of the Tab order, worked with the arrows and Enter as every list is
  // (app/listkeys), not a stop each.
  for (const tab of document.querySelectorAll('.settings-tab')) tab.tabIndex = -1;
  byId('settings-back')?.addEventListener('click', () => closeSettingsView());
  bindEditorPanel();
  bindBrainsPanel();
  window.addEventListener('keydown', onEscape, true);
  listen('open-settings', () => openSettingsView()).catch((err) => console.error('Failed to listen for open-settings:', err));
}
