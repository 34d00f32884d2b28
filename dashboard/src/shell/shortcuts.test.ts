import { describe, expect, it } from 'vitest';
import { CHORD_WINDOW_MS, PALETTE_ENTRIES, ShortcutReader, desktopNavigationTarget, filterPalette, ignoresShortcuts } from './shortcuts';
import { bellCount } from './Overlays';
import en from '../i18n/locales/en';

const translate = (key: string) => key.split('.').reduce<unknown>((node, part) => (node as Record<string, unknown>)?.[part], en) as string;

describe('shortcuts', () => {
  it('navigates on a letter within the chord window and ends the chord either way', () => {
    let now = 0;
    const reader = new ShortcutReader(() => now);
    expect(reader.read('g')).toEqual({ kind: 'none' });
    expect(reader.read('O')).toEqual({ kind: 'navigate', to: '/overview' });
    reader.read('g');
    expect(reader.read('x')).toEqual({ kind: 'none' });
    expect(reader.read('o')).toEqual({ kind: 'none' });
    reader.read('g');
    now += CHORD_WINDOW_MS + 500;
    expect(reader.read('o')).toEqual({ kind: 'none' });
    expect(reader.read('?')).toEqual({ kind: 'cheatSheet' });
    expect(reader.read('/')).toEqual({ kind: 'focusSearch' });
    expect(reader.read('n')).toEqual({ kind: 'create' });
  });

  it('follows the desktop window\'s navigate event only for the pages it names', () => {
    expect(desktopNavigationTarget('agents')).toBe('/agents');
    expect(desktopNavigationTarget('chat')).toBe('/chat');
    for (const other of ['settings', 'toString', '', null, { to: 'chat' }]) expect(desktopNavigationTarget(other)).toBeNull();
  });

  it('leaves fields and modified keys alone', () => {
    const input = document.createElement('input');
    const div = document.createElement('div');
    const base = { metaKey: false, ctrlKey: false, altKey: false };
    expect(ignoresShortcuts({ ...base, target: input })).toBe(true);
    expect(ignoresShortcuts({ ...base, target: div })).toBe(false);
    expect(ignoresShortcuts({ ...base, ctrlKey: true, target: div })).toBe(true);
  });
});

describe('command palette', () => {
  it('finds the seven configuration pages by "config" and nothing by "cfg"', () => {
    const config = filterPalette(PALETTE_ENTRIES, 'config', translate);
    expect(config.flatMap((group) => group.entries.map((entry) => entry.id))).toEqual([
      'config-general',
      'config-memory',
      'config-tools',
      'config-channels',
      'config-security',
      'config-network',
      'config-infra',
    ]);
    expect(filterPalette(PALETTE_ENTRIES, 'cfg', translate)).toEqual([]);
  });

  it('groups survivors by translated category in first-appearance order', () => {
    const all = filterPalette(PALETTE_ENTRIES, '', translate).map((group) => group.category);
    expect(all).toEqual(['Core', 'Automation', 'Resources', 'System', 'Configuration', 'Advanced']);
    expect(filterPalette(PALETTE_ENTRIES, 'SESS', translate)[0].entries.map((entry) => entry.id)).toEqual(['sessions']);
  });

  it('labels every entry in both packs', () => {
    for (const entry of PALETTE_ENTRIES) expect(typeof translate(entry.labelKey), entry.labelKey).toBe('string');
  });
});

describe('notification bell', () => {
  it('adds approvals, skill candidates and pending identities', () => {
    expect(bellCount(3, { candidates: [{}, {}] }, [{ status: 'pending' }, { status: 'approved' }])).toBe(6);
    expect(bellCount(undefined, undefined, undefined)).toBe(0);
  });
});

describe('breadcrumb label', () => {
  it('names pages below a sidebar item and pages outside the sidebar', async () => {
    const { pageLabel } = await import('./navigation');
    expect(pageLabel('/config/security').labelKey).toBe('nav.config');
    expect(pageLabel('/users/ann/budget').labelKey).toBe('nav.users');
    expect(pageLabel('/wizard').labelKey).toBe('nav.wizard');
  });
});
