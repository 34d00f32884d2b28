import { describe, expect, it } from 'vitest';
import { diffCell, historyTime, typeActions } from './RadurTypesPage';

describe('agent types page', () => {
  it('offers only spawning and the preview on a live agent\'s own manifest', () => {
    expect(typeActions({ name: 'live', editable: false })).toEqual(['spawn', 'preview', 'managed']);
    expect(typeActions({ name: 'mine' })).toEqual(['spawn', 'preview', 'promote', 'history', 'edit', 'restore', 'delete']);
  });

  it.each([
    [undefined, '—'],
    [null, '—'],
    [[], '—'],
    [['web', 'shell'], 'web, shell'],
    ['plain', 'plain'],
    [4096, '4096'],
    [{ a: 1 }, '{"a":1}'],
  ])('a registry difference of %j shows as %s', (value, text) => {
    expect(diffCell(value)).toBe(text);
  });

  it('reads history stamps as UTC', () => {
    expect(historyTime('2026-03-01T10:00:00')).toBe(historyTime('2026-03-01T10:00:00Z'));
    expect(historyTime(undefined)).toBe('—');
  });
});
