// Line icons of the lists and the search box, built as DOM nodes.
import { svgIcon } from '../editor/icons.js';

const PATHS = {
  book: ['M4 4.5A1.5 1.5 0 0 1 5.5 3H12v10H5.5A1.5 1.5 0 0 0 4 14.5z', 'M4 14.5V4.5', 'M6.5 6h3'],
  people: ['M6 7.5a2.25 2.25 0 1 0 0-4.5 2.25 2.25 0 0 0 0 4.5z', 'M2 13c0-2.2 1.8-3.75 4-3.75s4 1.55 4 3.75', 'M10.5 3.2a2.2 2.2 0 0 1 0 4.1', 'M11.5 9.5c1.5.4 2.5 1.7 2.5 3.5'],
  search: ['M7 11.5a4.5 4.5 0 1 0 0-9 4.5 4.5 0 0 0 0 9z', 'M10.5 10.5L14 14'],
};

export function lineIcon(name, size, className) {
  return svgIcon(PATHS[name], { size, viewBox: '0 0 16 16', strokeWidth: '1.4', className });
}
