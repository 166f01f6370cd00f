// The About panel: the state of the companion engine and the tray application, their
// installation, and the update of the whole family, the application's own included.
import { errorText } from '../common/notice.js';
import { el } from './dom.js';
import { invoke, pageInfo } from '../host/api.js';
import { loadUpdater, openExternal } from '../host/plugins.js';

// The maker's web site: "https://" and the maker's download host, as the back end has it.
const makerWebsite = () => pageInfo().makerWebsite ?? '';

const INSTALLED_REDRAW_MS = 1500;
const RECHECK_MS = 2000;

const byId = (id) => document.getElementById(id);

function img(src, alt, className) {
  const node = el('img', className);
  node.src = src;
  node.alt = alt;
  return node;
}

function websiteLink() {
  const site = makerWebsite();
  const link = el('a', 'maker-link', site);
  link.href = site;
  link.addEventListener('click', (event) => {
    event.preventDefault();
    openExternal(site).catch((err) => console.error('Failed to open link:', err));
  });
  return link;
}

export function trayStateText(tray) {
  const state = tray.running ? 'Running' : 'Stopped';
  return tray.version ? `${tray.version} · ${state}` : state;
}

// The health checks worth showing: everything but "ok".
export function failingChecks(status) {
  return (status?.doctor ?? []).filter((check) => check.status !== 'ok');
}

function checkRow(check) {
  const row = el('div', 'mnemora-status-row');
  // The status is the engine's own text; only a single word can become a class.
  if (/^[\w-]+$/.test(check.status)) row.classList.add(check.status);
  row.append(el('span', 'mnemora-status-icon', check.status === 'warn' ? '⚠' : '✗'), el('span', null, check.message));
  return row;
}

function checklistRow(name, description, installed) {
  const row = el('div', `setup-row ${installed ? 'installed' : 'missing'}`);
  const text = el('div', 'setup-row-text');
  text.append(el('strong', null, name), el('span', null, description));
  row.append(el('span', 'setup-mark', installed ? '✓' : '✗'), text);
  return row;
}

function setupCard(cliInstalled, trayInstalled) {
  const card = el('div', 'about-setup');
  card.append(
    img('/mnemora.png', 'Mnemora', 'about-logo'),
    el('h3', 'about-title', 'Complete your Mnemora ecosystem'),
    el('p', 'about-text', 'Install the missing components to unlock the full experience.'),
  );
  const list = el('div', 'setup-checklist');
  list.append(
    checklistRow('Quillery', "You're using it", true),
    checklistRow('Mnemora CLI', 'Engine for captures and AI skills', cliInstalled),
    checklistRow('Mnemora Tray', 'Quick capture from the panel or system tray with Ctrl+Shift+G', trayInstalled),
  );
  const button = el('button', 'btn btn-primary setup-install-btn', 'Install All');
  const status = el('p', 'setup-status', '');
  const manual = el('p', 'setup-manual', 'Or download manually from ');
  manual.append(websiteLink());
  button.addEventListener('click', () => installAll(button, status, { cliInstalled, trayInstalled }));
  card.append(list, button, status, manual);
  return card;
}

async function installAll(button, status, { cliInstalled, trayInstalled }) {
  button.disabled = true;
  button.textContent = 'Installing...';
  try {
    const update = await invoke('check_ecosystem_update');
    if ((!cliInstalled && !update.cli_url) || (!trayInstalled && !update.tray_url)) {
      status.replaceChildren('Download not available yet. Try again later or visit ', websiteLink());
      button.textContent = 'Unavailable';
      return;
    }
    if (!cliInstalled) {
      status.textContent = 'Installing Mnemora CLI...';
      await invoke('update_cli_binary', { url: update.cli_url, sha256: update.cli_sha256 ?? null });
    }
    if (!trayInstalled) {
      status.textContent = 'Installing Mnemora Tray...';
      await invoke('install_tray_app', { url: update.tray_url, sha256: update.tray_sha256 ?? null });
    }
    status.textContent = '';
    button.textContent = 'Installed!';
    setTimeout(() => renderAboutPanel(), INSTALLED_REDRAW_MS);
  } catch (err) {
    status.textContent = `Install failed: ${errorText(err)}`;
    button.textContent = 'Retry';
    button.disabled = false;
  }
}

function ecosystemRow(name, value) {
  const row = el('div', 'about-row');
  row.append(el('span', 'about-row-name', name), el('span', 'about-row-value', value));
  return row;
}

function overview(version, status, tray) {
  const app = el('div', 'about-app');
  app.append(img('/app-icon.png', 'Quillery', 'about-app-icon'), el('h2', 'about-app-name', 'Quillery'));
  app.append(el('p', 'about-version', `Version ${version}`));

  const card = el('div', 'about-card ecosystem-card');
  const place = el('div', 'ecosystem-update-status');
  card.append(
    el('h3', 'about-card-title', 'Ecosystem'),
    ecosystemRow('Mnemora CLI', status.cli_version ?? ''),
    ecosystemRow('Mnemora Tray', trayStateText(tray)),
    place,
  );
  const nodes = [app, card];
  const checks = failingChecks(status);
  if (checks.length > 0) {
    const box = el('div', 'mnemora-status-box');
    box.append(...checks.map(checkRow));
    nodes.push(box);
  }
  return { nodes, place };
}

let aboutGeneration = 0;

export async function renderAboutPanel() {
  const content = byId('mnemora-status-content');
  const section = byId('about-update-section');
  if (!content) return;
  // Clicking the tab again while answers are pending must not draw the panel twice.
  const generation = ++aboutGeneration;
  content.replaceChildren(el('p', 'about-loading', 'Loading...'));
  section?.replaceChildren();

  let status;
  let tray;
  let version;
  try {
    [status, tray] = await Promise.all([invoke('get_mnemora_status'), invoke('get_tray_status')]);
    if (status.cli_available && tray.installed) version = await invoke('get_app_version');
  } catch (err) {
    if (generation !== aboutGeneration) return;
    console.error('Failed to load Mnemora status:', err);
    content.replaceChildren(el('p', 'about-error', 'Failed to load Mnemora status'));
    if (section) renderUpdateStatus(section);
    return;
  }
  if (generation !== aboutGeneration) return;

  if (!status.cli_available || !tray.installed) {
    content.replaceChildren(setupCard(status.cli_available === true, tray.installed === true));
    return;
  }
  const { nodes, place } = overview(version, status, tray);
  content.replaceChildren(...nodes);
  renderUpdateStatus(place);
}

function updateButton(text, onClick) {
  const button = el('button', 'btn btn-primary update-btn', text);
  button.addEventListener('click', onClick);
  return button;
}

export async function renderUpdateStatus(place) {
  place.replaceChildren(el('span', 'update-text', 'Checking for updates...'));
  let update;
  try {
    update = await invoke('check_ecosystem_update');
  } catch (err) {
    console.error('Failed to check for updates:', err);
    place.replaceChildren(el('span', 'update-text', 'Could not check for updates'));
    return;
  }
  if (update.available) {
    place.replaceChildren(
      updateButton(`Update to v${update.latest_version}`, () => runEcosystemUpdate(update, place)),
    );
  } else {
    place.replaceChildren(el('span', 'update-text', 'Up to date'));
  }
}

export async function runEcosystemUpdate(update, place) {
  const say = (text) => place.replaceChildren(el('span', 'update-text', text));
  try {
    if (update.has_cli_update && update.cli_url) {
      say('Updating Mnemora CLI...');
      await invoke('update_cli_binary', { url: update.cli_url, sha256: update.cli_sha256 ?? null });
    }
    if (update.has_tray_update) {
      say('Signaling tray to update...');
      await invoke('signal_tray_update');
    }
    if (update.has_quillery_update) {
      say('Updating Quillery... (app will restart)');
      const updater = await loadUpdater();
      const found = await updater.check();
      if (found && found.available !== false) {
        // The application restarts when this is done, so the message stays.
        await updater.downloadAndInstall();
        return;
      }
    }
    say('Ecosystem updated successfully!');
    setTimeout(() => renderUpdateStatus(place), RECHECK_MS);
  } catch (err) {
    place.replaceChildren(
      el('span', 'update-text', `Update failed: ${errorText(err)}`),
      updateButton('Retry', () => runEcosystemUpdate(update, place)),
    );
  }
}
