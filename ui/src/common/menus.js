// The small pop-ups of the lists: the context menu and the colour picker.

export const sectionColors = ['#e8a849', '#e85d5d', '#d65db1', '#845ec2', '#4a9f4a', '#00b4d8', '#5b8def', '#8b7355'];

// Each pop-up: its element and the page listener that closes it from outside.
const open = { menu: null, picker: null };

function closePopup(kind) {
  const current = open[kind];
  if (!current) return;
  open[kind] = null;
  clearTimeout(current.timer);
  if (current.listener) document.removeEventListener('click', current.listener, true);
  current.el.remove();
}

// From the next turn of the event loop, so the click that opened it does not close it again.
function closeOnClick(kind, entry, outsideOnly) {
  entry.timer = setTimeout(() => {
    if (open[kind] !== entry) return;
    entry.listener = (event) => {
      if (outsideOnly && entry.el.contains(event.target)) return;
      closePopup(kind);
    };
    document.addEventListener('click', entry.listener, true);
  }, 0);
}

function place(el, x, y) {
  el.style.left = `${x}px`;
  el.style.top = `${y}px`;
}

// items: [{label, action, disabled}]
export function showContextMenu(x, y, items) {
  closeContextMenu();
  const el = document.createElement('div');
  el.className = 'context-menu';
  place(el, x, y);
  for (const item of items) {
    const entry = document.createElement('div');
    entry.className = 'context-menu-item';
    entry.textContent = item.label;
    if (item.disabled) {
      entry.classList.add('disabled');
    } else {
      entry.addEventListener('click', (event) => {
        event.stopPropagation();
        closeContextMenu();
        item.action();
      });
    }
    el.appendChild(entry);
  }
  document.body.appendChild(el);
  const state = { el };
  open.menu = state;
  closeOnClick('menu', state, false);
  return el;
}

export function closeContextMenu() {
  closePopup('menu');
}

// Escape closes an open pop-up first; true when there was one.
export function closeOpenPopup() {
  const kind = open.menu ? 'menu' : open.picker ? 'picker' : null;
  if (kind) closePopup(kind);
  return kind !== null;
}

// onPick gets the chosen colour, or null for "Clear color".
export function showColorPicker(x, y, current, onPick) {
  closeColorPicker();
  const el = document.createElement('div');
  el.className = 'color-picker';
  place(el, x, y);
  const swatches = document.createElement('div');
  swatches.className = 'color-swatches';
  for (const color of sectionColors) {
    const swatch = document.createElement('div');
    swatch.className = 'color-swatch';
    if (color === current) swatch.classList.add('selected');
    swatch.style.background = color;
    swatch.dataset.color = color;
    swatch.title = color;
    swatch.addEventListener('click', () => {
      closeColorPicker();
      onPick(color);
    });
    swatches.appendChild(swatch);
  }
  const clear = document.createElement('button');
  clear.type = 'button';
  clear.className = 'color-clear-btn';
  clear.textContent = 'Clear color';
  clear.addEventListener('click', () => {
    closeColorPicker();
    onPick(null);
  });
  el.append(swatches, clear);
  document.body.appendChild(el);
  const state = { el };
  open.picker = state;
  closeOnClick('picker', state, true);
  return el;
}

export function closeColorPicker() {
  closePopup('picker');
}
