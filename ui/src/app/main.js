// The page's entry module: runs the start-up once the page has loaded.
import '../styles/index.css';
import { initApp } from './startup.js';

export { initApp };

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', initApp, { once: true });
} else {
  initApp();
}
