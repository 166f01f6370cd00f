// The onboarding wizard of a first start: create the first brain, install the engine,
// set up sections, and record that onboarding is done.
import { invoke } from '../host/api.js';
import { abbreviateHome } from '../common/home.js';
import { NAME_LOOKUP_DELAY_MS, pickFolder } from './dialog.js';

export {
  initCreateBrainDialog,
  openCreateBrainDialog,
  closeCreateBrainDialog,
  isCreateBrainDialogOpen,
} from './dialog.js';

export const STEPS = ['welcome', 'create-brain', 'engine-install', 'sections', 'whats-next', 'done'];
const DEFAULT_BRAIN_NAME = 'My Brain';

const byId = (id) => document.getElementById(id);
const errorText = (err) => String(err?.message ?? err);

export function slugifyBrainName(name) {
  return String(name)
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

export { abbreviateHome };

// Shown only to someone without any brain who never finished it. A finished onboarding
// whose engine download failed retries that download in the background.
export async function needsOnboarding() {
  let settings = null;
  try {
    settings = await invoke('get_settings');
  } catch {
    settings = null;
  }
  if (settings?.onboarding_completed) {
    if (settings.engine_install_pending) invoke('download_engine').catch(() => {});
    return false;
  }
  try {
    const validation = await invoke('validate_active_vault');
    return validation.has_vaults === false;
  } catch (err) {
    console.error('Failed to validate vault:', err);
    return false;
  }
}

const wizard = {
  step: 'welcome',
  brainPath: '',
  brainName: '',
  engineReady: false,
  createdSections: [],
  fullLocation: '',
  lookupTimer: null,
  lookupSeq: 0,
};
let initialised = false;

function setLocation(path) {
  wizard.fullLocation = path;
  const field = byId('wizard-brain-path');
  if (field) {
    field.value = abbreviateHome(path);
    field.title = path;
  }
}

async function lookUpLocation(slug) {
  const seq = ++wizard.lookupSeq;
  try {
    const path = await invoke('get_default_vault_path', { name: slug });
    if (seq === wizard.lookupSeq) setLocation(path);
  } catch {
    // The location can still be chosen with "Browse".
  }
}

function setHidden(id, hidden) {
  byId(id)?.classList.toggle('hidden', hidden);
}

export function showOnboardingStep(step) {
  const index = STEPS.indexOf(step);
  if (index < 0) return;
  wizard.step = step;
  document.querySelectorAll('.onboarding-step').forEach((node) => {
    node.classList.toggle('hidden', node.dataset.step !== step);
  });
  const position = index + 1;
  document.querySelectorAll('.wizard-dot').forEach((dot) => {
    const n = Number(dot.dataset.step);
    dot.classList.toggle('active', n === position);
    dot.classList.toggle('completed', n < position);
  });
  if (step === 'create-brain') enterCreateBrain();
  if (step === 'engine-install') enterEngineInstall();
  if (step === 'sections') enterSections();
  if (step === 'done') enterDone();
}

function go(delta) {
  const next = STEPS[STEPS.indexOf(wizard.step) + delta];
  if (next) showOnboardingStep(next);
}

// --- create-brain ---

function enterCreateBrain() {
  const button = byId('wizard-create-btn');
  button.textContent = 'Create';
  button.disabled = false;
  setHidden('wizard-create-error', true);
  const name = byId('wizard-brain-name');
  name.value = DEFAULT_BRAIN_NAME;
  lookUpLocation(slugifyBrainName(DEFAULT_BRAIN_NAME));
  name.focus();
  name.select();
}

function onWizardNameInput() {
  const name = byId('wizard-brain-name').value.trim();
  byId('wizard-create-btn').disabled = !name;
  clearTimeout(wizard.lookupTimer);
  wizard.lookupTimer = setTimeout(() => {
    const current = byId('wizard-brain-name').value.trim();
    if (current) lookUpLocation(slugifyBrainName(current));
  }, NAME_LOOKUP_DELAY_MS);
}

async function browseLocation() {
  try {
    const chosen = await pickFolder('Select brain location');
    if (!chosen) return;
    // The chosen folder wins over a look-up for the name still pending.
    clearTimeout(wizard.lookupTimer);
    wizard.lookupSeq++;
    setLocation(chosen);
  } catch (err) {
    console.error('Failed to open folder picker:', err);
  }
}

async function createBrain() {
  const button = byId('wizard-create-btn');
  const error = byId('wizard-create-error');
  const name = byId('wizard-brain-name').value.trim();
  const path = wizard.fullLocation;
  if (!name || !path) return;
  error.classList.add('hidden');
  button.disabled = true;
  button.textContent = 'Creating...';
  try {
    await invoke('create_vault', { path, name });
  } catch (err) {
    error.textContent = errorText(err);
    error.classList.remove('hidden');
    button.disabled = false;
    button.textContent = 'Create';
    return;
  }
  wizard.brainPath = path;
  wizard.brainName = name;
  go(1);
}

// --- engine-install ---

function engineState(state) {
  setHidden('engine-install-progress', state !== 'progress');
  setHidden('engine-install-done', state !== 'done');
  setHidden('engine-install-error', state !== 'error');
  setHidden('engine-continue-btn', state === 'progress');
}

function engineStatus(text) {
  const node = byId('engine-status-text');
  if (node) node.textContent = text;
}

async function markEngineInstallPending() {
  try {
    const settings = await invoke('get_settings');
    settings.engine_install_pending = true;
    await invoke('update_settings', { settings });
  } catch {
    // The next attempt simply does not happen; nothing else depends on it.
  }
}

async function enterEngineInstall() {
  engineState('progress');
  engineStatus('Downloading...');
  const brain = { path: wizard.brainPath, name: wizard.brainName };
  let available = false;
  try {
    available = (await invoke('get_mnemora_status'))?.cli_available === true;
  } catch {
    available = false;
  }
  if (available) {
    engineStatus('Configuring your brain...');
    try {
      await invoke('init_brain', brain);
      wizard.engineReady = true;
      engineState('done');
    } catch {
      wizard.engineReady = false;
      engineState('error');
    }
    return;
  }
  try {
    await invoke('download_engine');
  } catch {
    wizard.engineReady = false;
    engineState('error');
    await markEngineInstallPending();
    return;
  }
  engineStatus('Configuring your brain...');
  try {
    await invoke('init_brain', brain);
  } catch {
    // The engine is there; the brain can be configured later.
  }
  wizard.engineReady = true;
  engineState('done');
}

// --- sections ---

const SECTION_CHOICES = [
  { toggle: 'toggle-journal', type: 'journal', label: 'Journal' },
  { toggle: 'toggle-contacts', type: 'rolodex', label: 'Contacts' },
];

function enterSections() {
  const hint = byId('sections-engine-hint');
  hint.textContent = 'Available after engine is installed.';
  hint.classList.add('hidden');
  for (const { toggle } of SECTION_CHOICES) byId(toggle).disabled = !wizard.engineReady;
  if (!wizard.engineReady) hint.classList.remove('hidden');
}

async function continueSections() {
  wizard.createdSections = [];
  if (!wizard.engineReady) {
    go(1);
    return;
  }
  const button = byId('sections-continue-btn');
  const label = button.textContent;
  button.textContent = 'Setting up...';
  button.disabled = true;
  const failed = [];
  // One after the other: the engine edits the same brain configuration each time.
  for (const { toggle, type, label: name } of SECTION_CHOICES) {
    if (!byId(toggle).checked) continue;
    try {
      await invoke('run_mnemora_section_init', { sectionType: type, brainPath: wizard.brainPath });
      wizard.createdSections.push(name);
    } catch {
      failed.push(name);
    }
  }
  if (failed.length > 0) {
    const hint = byId('sections-engine-hint');
    hint.textContent = `Couldn't set up ${failed.join(' and ')} — you can create them later in Settings.`;
    hint.classList.remove('hidden');
  }
  button.textContent = label;
  button.disabled = false;
  go(1);
}

// --- done ---

function enterDone() {
  const rows = [
    ['Brain', wizard.brainName],
    ['Location', abbreviateHome(wizard.brainPath)],
    ['Sections', wizard.createdSections.length > 0 ? wizard.createdSections.join(', ') : 'No sections yet'],
    ['Engine', wizard.engineReady ? 'Installed' : 'Pending'],
  ];
  byId('done-summary')?.replaceChildren(
    ...rows.map(([label, value]) => {
      const row = document.createElement('div');
      row.className = 'summary-row';
      const l = document.createElement('span');
      l.className = 'summary-label';
      l.textContent = label;
      const v = document.createElement('span');
      v.className = 'summary-value';
      v.textContent = value;
      row.append(l, v);
      return row;
    }),
  );
}

export async function finishOnboarding() {
  try {
    const settings = await invoke('get_settings');
    settings.onboarding_completed = true;
    if (wizard.engineReady) settings.engine_install_pending = false;
    await invoke('update_settings', { settings });
  } catch (err) {
    console.error('Failed to record the end of onboarding:', err);
  }
  byId('onboarding-overlay')?.classList.add('hidden');
  location.reload();
}

export function initOnboarding() {
  if (initialised) return;
  initialised = true;
  const overlay = byId('onboarding-overlay');
  if (!overlay) return;
  overlay.querySelectorAll('[data-action="next"]').forEach((b) => b.addEventListener('click', () => go(1)));
  overlay.querySelectorAll('[data-action="back"]').forEach((b) => b.addEventListener('click', () => go(-1)));
  byId('wizard-brain-name')?.addEventListener('input', onWizardNameInput);
  byId('wizard-browse-btn')?.addEventListener('click', browseLocation);
  byId('wizard-create-btn')?.addEventListener('click', createBrain);
  byId('engine-continue-btn')?.addEventListener('click', () => go(1));
  byId('sections-continue-btn')?.addEventListener('click', continueSections);
  byId('wizard-open-btn')?.addEventListener('click', finishOnboarding);
}

export function showOnboarding() {
  byId('onboarding-overlay')?.classList.remove('hidden');
  showOnboardingStep('welcome');
}
