// The create-brain dialog of the settings view: a name, a location, and "Create".
import { invoke, invokePlugin } from '../host/api.js';

export const NAME_LOOKUP_DELAY_MS = 300;

const byId = (id) => document.getElementById(id);
const errorText = (err) => String(err?.message ?? err);

// With the engine installed a new brain is made by the engine, so that it knows it. Asked
// when the dialog opens: the check runs the engine, and asked as the page loads it held up
// every start-up's first calls.
let engineAvailable = Promise.resolve(false);
const checkEngine = () =>
  invoke('get_mnemora_status').then(
    (status) => status?.cli_available === true,
    () => false,
  );

let dialogOpen = false;
let onCreated = null;
let lookupTimer = null;
let lookupSeq = 0;
let bound = false;

export function isCreateBrainDialogOpen() {
  return dialogOpen;
}

// The folder picker of the dialog plugin: a chosen folder, or null when cancelled.
export async function pickFolder(title) {
  const chosen = await invokePlugin('dialog', 'open', { options: { directory: true, title } });
  return Array.isArray(chosen) ? (chosen[0] ?? null) : (chosen ?? null);
}

function fields() {
  return {
    overlay: byId('create-overlay'),
    name: byId('create-vault-name'),
    path: byId('create-vault-path'),
    error: byId('create-vault-error'),
    create: byId('create-vault-btn'),
  };
}

function updateCreateButton() {
  const f = fields();
  if (f.create) f.create.disabled = !(f.name.value.trim() && f.path.value.trim());
}

function hideError() {
  fields().error?.classList.add('hidden');
}

function resetForm() {
  clearTimeout(lookupTimer);
  lookupSeq++;
  const f = fields();
  f.name.value = '';
  f.path.value = '';
  hideError();
  f.create.disabled = true;
  f.create.textContent = 'Create';
}

export function openCreateBrainDialog() {
  const f = fields();
  if (!f.overlay) return;
  resetForm();
  engineAvailable = checkEngine();
  f.overlay.classList.remove('hidden');
  dialogOpen = true;
  f.name.focus();
}

export function closeCreateBrainDialog() {
  const f = fields();
  if (!f.overlay) return;
  f.overlay.classList.add('hidden');
  dialogOpen = false;
  resetForm();
}

function onNameInput() {
  hideError();
  updateCreateButton();
  clearTimeout(lookupTimer);
  lookupTimer = setTimeout(async () => {
    const name = fields().name.value.trim();
    if (!name) return;
    // Only the answer for the latest name, in a dialog still open, may fill the location.
    const seq = ++lookupSeq;
    try {
      const path = await invoke('get_default_vault_path', { name });
      if (seq !== lookupSeq || !dialogOpen) return;
      fields().path.value = path;
      updateCreateButton();
    } catch {
      // The location can still be chosen with "Browse".
    }
  }, NAME_LOOKUP_DELAY_MS);
}

async function browse() {
  try {
    const chosen = await pickFolder('Select vault location');
    if (!chosen || !dialogOpen) return;
    // The chosen folder wins over a look-up for the name still pending.
    clearTimeout(lookupTimer);
    lookupSeq++;
    fields().path.value = chosen;
    updateCreateButton();
  } catch (err) {
    console.error('Failed to open folder picker:', err);
  }
}

async function create() {
  const f = fields();
  const name = f.name.value.trim();
  const path = f.path.value.trim();
  if (!name || !path) return;
  hideError();
  f.create.disabled = true;
  f.create.textContent = 'Creating...';
  try {
    const vault = await invoke((await engineAvailable) ? 'init_brain' : 'create_vault', { path, name });
    if (onCreated) await onCreated(vault);
    closeCreateBrainDialog();
  } catch (err) {
    f.error.textContent = errorText(err);
    f.error.classList.remove('hidden');
    f.create.disabled = false;
    f.create.textContent = 'Create';
  }
}

export function initCreateBrainDialog(callback) {
  onCreated = callback;
  if (bound) return;
  bound = true;
  const f = fields();
  if (!f.overlay) return;
  f.name.addEventListener('input', onNameInput);
  f.path.addEventListener('input', updateCreateButton);
  byId('create-browse-btn')?.addEventListener('click', browse);
  f.create.addEventListener('click', create);
  byId('create-modal-close')?.addEventListener('click', closeCreateBrainDialog);
  byId('create-cancel-btn')?.addEventListener('click', closeCreateBrainDialog);
  // Only a click on the veil itself closes, not one inside the dialog.
  f.overlay.addEventListener('click', (event) => {
    if (event.target === f.overlay) closeCreateBrainDialog();
  });
}
