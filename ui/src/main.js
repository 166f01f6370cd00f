// The page's entry module: runs the start-up once the page has loaded.
import './styles/index.css';
import { invoke } from './api.js';
import { applyTheme, applyEditorSettings } from './theme.js';

// Each step waits for the one before; the first failure is logged and ends the start-up.
export async function initApp() {
  try {
    applyTheme(await invoke('get_theme'));
    applyEditorSettings(await invoke('get_editor_settings'));
  } catch (err) {
    console.error('Init error:', err);
  }
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', initApp, { once: true });
} else {
  initApp();
}
