import { afterEach, describe, expect, it, vi } from 'vitest';
import { dropIndexFor, firstFreeName, reorderForDrop } from '../../../src/sidebar/logic.js';
import { closeColorPicker, closeContextMenu, sectionColors, showColorPicker, showContextMenu } from '../../../src/common/menus.js';

describe('section drag', () => {
  const rows = [0, 30, 60, 90].map((top) => ({ top, height: 30 }));

  it.each([
    [-5, 0],
    [14, 0],
    [16, 1],
    [50, 2],
    [104, 3],
    [106, 4],
    [500, 4],
  ])('pointer at %d drops before row %d', (y, index) => {
    expect(dropIndexFor(rows, y)).toBe(index);
  });

  it('keeps the order when dropped on its own place or directly below', () => {
    const list = ['A', 'B', 'C', 'D'];
    expect(reorderForDrop(list, 1, 1)).toBeNull();
    expect(reorderForDrop(list, 1, 2)).toBeNull();
  });

  it.each([
    [0, 2, ['B', 'A', 'C', 'D']], // two places down lands one place down
    [0, 4, ['B', 'C', 'D', 'A']],
    [3, 0, ['D', 'A', 'B', 'C']],
    [2, 1, ['A', 'C', 'B', 'D']],
  ])('moves %d to the line %d', (from, drop, expected) => {
    const list = ['A', 'B', 'C', 'D'];
    expect(reorderForDrop(list, from, drop)).toEqual(expected);
    expect(list).toEqual(['A', 'B', 'C', 'D']);
  });
});

describe('pop-up menus', () => {
  afterEach(() => {
    closeContextMenu();
    closeColorPicker();
    vi.useRealTimers();
  });

  it('runs an entry, skips a disabled one and closes on the next click from the next turn', () => {
    vi.useFakeTimers();
    const rename = vi.fn();
    const del = vi.fn();
    const menu = showContextMenu(10, 20, [
      { label: 'Rename', action: rename },
      { label: 'Delete', disabled: true, action: del },
    ]);
    expect(menu.style.left).toBe('10px');
    const [first, second] = menu.querySelectorAll('.context-menu-item');
    expect(second.classList.contains('disabled')).toBe(true);
    // The click that opened it is still going on: it must not close it.
    document.body.click();
    expect(document.querySelector('.context-menu')).toBe(menu);
    vi.runAllTimers();
    second.click();
    expect(del).not.toHaveBeenCalled();
    expect(document.querySelector('.context-menu')).toBeNull();

    const again = showContextMenu(0, 0, [{ label: 'Rename', action: rename }]);
    vi.runAllTimers();
    again.querySelector('.context-menu-item').click();
    expect(rename).toHaveBeenCalledTimes(1);
    expect(document.querySelectorAll('.context-menu')).toHaveLength(0);
    expect(first.isConnected).toBe(false);
  });

  it('keeps one context menu at a time', () => {
    showContextMenu(0, 0, [{ label: 'A', action() {} }]);
    showContextMenu(5, 5, [{ label: 'B', action() {} }]);
    expect([...document.querySelectorAll('.context-menu')].map((m) => m.textContent)).toEqual(['B']);
  });

  it('picks a colour, clears it, and closes only on clicks outside', () => {
    vi.useFakeTimers();
    const picks = [];
    const picker = showColorPicker(1, 2, '#845ec2', (c) => picks.push(c));
    const swatches = picker.querySelectorAll('.color-swatch');
    expect(swatches).toHaveLength(sectionColors.length);
    expect([...swatches].filter((s) => s.classList.contains('selected')).map((s) => s.dataset.color)).toEqual(['#845ec2']);
    vi.runAllTimers();
    picker.click(); // inside: stays open
    expect(picker.isConnected).toBe(true);
    swatches[0].click();
    expect(picks).toEqual(['#e8a849']);
    expect(picker.isConnected).toBe(false);

    const second = showColorPicker(0, 0, null, (c) => picks.push(c));
    second.querySelector('.color-clear-btn').click();
    expect(picks).toEqual(['#e8a849', null]);

    const third = showColorPicker(0, 0, null, (c) => picks.push(c));
    vi.runAllTimers();
    document.body.click();
    expect(third.isConnected).toBe(false);
    expect(picks).toHaveLength(2);
  });
});

describe('new section names', () => {
  it.each([
    [[], 'Untitled'],
    [['Notes', 'untitled'], 'Untitled'],
    [['Untitled'], 'Untitled 2'],
    [['Untitled', 'Untitled 2', 'Untitled 4'], 'Untitled 3'],
    [['Untitled 2'], 'Untitled'],
  ])('among %j the first free name is %s', (taken, name) => {
    expect(firstFreeName(taken)).toBe(name);
  });
});
