// Entry of the editor testbed page: the editor module alone, with the page's styles, so the
// browser tests can drive it before the rest of the page is wired to it.
import '../styles/index.css';
import * as editor from './editor.js';

editor.initEditor();
window.quilleryEditor = editor;
document.body.dataset.ready = 'true';
