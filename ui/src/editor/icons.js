// Small line icons, built as DOM nodes (never from markup strings).
const SVG = 'http://www.w3.org/2000/svg';

const PATHS = {
  copy: ['M9 9h11v11H9z', 'M5 15H4V4h11v1'],
  reveal: ['M3 7h6l2 2h10v10H3z'],
  mail: ['M3 6h18v12H3z', 'M3 6l9 7 9-7'],
  phone: ['M5 3h4l2 5-3 2a11 11 0 0 0 6 6l2-3 5 2v4a2 2 0 0 1-2 2A17 17 0 0 1 3 5a2 2 0 0 1 2-2z'],
  cake: ['M4 21h16v-9H4z', 'M4 16c2 1.5 4 1.5 6 0s4-1.5 6 0 3 1 4 0', 'M12 12V8', 'M12 5v.01'],
  pin: ['M12 21s-7-6.5-7-12a7 7 0 0 1 14 0c0 5.5-7 12-7 12z', 'M12 11a2 2 0 1 0 0-4 2 2 0 0 0 0 4z'],
  link: ['M10 14a5 5 0 0 0 7 0l3-3a5 5 0 0 0-7-7l-1 1', 'M14 10a5 5 0 0 0-7 0l-3 3a5 5 0 0 0 7 7l1-1'],
};

// One stroked SVG icon from path data; the sidebars use it with their own paths and grid.
export function svgIcon(paths, { size = 14, viewBox = '0 0 24 24', strokeWidth = '2', className = '' } = {}) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('width', String(size));
  svg.setAttribute('height', String(size));
  svg.setAttribute('viewBox', viewBox);
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', strokeWidth);
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  svg.setAttribute('aria-hidden', 'true');
  if (className) svg.setAttribute('class', className);
  for (const d of paths || []) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.appendChild(path);
  }
  return svg;
}

export function icon(name, size = 14, className = '') {
  return svgIcon(PATHS[name], { size, className });
}

export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = text;
  return node;
}
