// The brain tabs in the top bar: the active brain first, then the others, at most three.
import { invoke } from '../host/api.js';
import { saveOrAskToLeavePage } from '../notes/session.js';

export const MAX_BRAIN_TABS = 3;

// The active brain is the one `active_vault` names, else the first one.
export function activeVault(settings) {
  const vaults = settings?.vaults ?? [];
  return vaults.find((v) => v.id === settings.active_vault) ?? vaults[0] ?? null;
}

export function brainTabOrder(settings) {
  const vaults = settings?.vaults ?? [];
  const active = activeVault(settings);
  if (!active) return [];
  return [active, ...vaults.filter((v) => v !== active)].slice(0, MAX_BRAIN_TABS);
}

export function renderBrainTabs(settings) {
  const container = document.getElementById('brain-tabs');
  if (!container) return;
  const vaults = settings?.vaults ?? [];
  if (vaults.length < 2) {
    // Emptied too: a hidden tab left behind would still be found as "the active tab".
    container.classList.add('hidden');
    container.replaceChildren();
    return;
  }
  container.classList.remove('hidden');
  const active = activeVault(settings);
  const tabs = brainTabOrder(settings).map((vault) => {
    const tab = document.createElement('button');
    tab.className = 'brain-tab';
    tab.dataset.vaultId = vault.id;
    // The name alone shrinks to an ellipsis; the active dot and a git badge stay whole.
    const name = document.createElement('span');
    name.className = 'brain-tab-name';
    name.textContent = vault.name;
    tab.appendChild(name);
    if (vault === active) {
      tab.classList.add('active');
    } else {
      tab.addEventListener('click', async () => {
        try {
          // The reload must not take the last keystrokes of the open note with it.
          if (!(await saveOrAskToLeavePage())) return;
          await invoke('set_active_vault', { vaultId: vault.id });
          location.reload();
        } catch (err) {
          console.error('Failed to switch brain:', err);
        }
      });
    }
    return tab;
  });
  container.replaceChildren(...tabs);
}

// The active brain's folder went away while the app runs: its tab says so until the page
// reloads (the tab of another brain still switches to it).
export function markActiveBrainMissing() {
  const tab = document.querySelector('#brain-tabs .brain-tab.active');
  if (!tab || tab.classList.contains('missing')) return;
  tab.classList.add('missing');
  tab.title = "This brain's folder is missing";
  const badge = document.createElement('span');
  badge.className = 'brain-tab-missing';
  badge.textContent = 'missing';
  tab.appendChild(badge);
}
