import { beforeEach, describe, expect, it } from 'vitest';
import { MAX_CHAT_TABS, PREFERENCES_KEY, UiStore, closeChatTabIn, openChatTabIn, pruneChatTabAgentsIn, pruneChatTabsIn, validatePreferences } from './preferences';
import { isActive, navGroups, pageLabel } from './navigation';
import { CHUNK_RELOAD_KEY, isStaleBundleError } from './errors';
import { validateChatSearch } from './search';
import { credentialChange } from './ChangeCredentialsDialog';

describe('preference record', () => {
  it('validates every field and falls back on wrong types', () => {
    const loaded = validatePreferences(
      {
        state: {
          theme: 'blue',
          chatScale: 3,
          language: '  ',
          navLayout: 'collapsible',
          collapsedNavGroups: { runtime: true, admin: 'yes' },
          hiddenModelKeys: ['a', 1],
          deepThinking: 'true',
          openChatTabs: { a: ['s1', 2], b: [] },
        },
        version: 1,
      },
      'en',
    );
    expect(loaded).toMatchObject({
      theme: 'dark',
      chatScale: 1.25,
      language: 'en',
      navLayout: 'collapsible',
      collapsedNavGroups: { runtime: true },
      hiddenModelKeys: ['a'],
      deepThinking: false,
      openChatTabs: { a: ['s1'] },
    });
    expect(validatePreferences({ state: { chatScale: 'big' } }, 'ru').chatScale).toBe(0.9);
  });

  it('keeps the chat text size within its bounds on the 0.05 grid', () => {
    window.localStorage.clear();
    const store = new UiStore('en');
    store.setChatScale(0.9 + 0.05);
    expect(store.getState().chatScale).toBe(0.95);
    store.setChatScale(2);
    expect(store.getState().chatScale).toBe(1.25);
    store.setChatScale(0.7 - 0.05);
    expect(store.getState().chatScale).toBe(0.75);
    store.setChatScale(Number.NaN);
    expect(store.getState().chatScale).toBe(0.9);
  });

  it('keeps at most 12 chat tabs per agent, closing the least recently used', () => {
    let tabs = { openChatTabs: {}, chatTabRecency: {} } as Parameters<typeof openChatTabIn>[0];
    for (let i = 1; i <= MAX_CHAT_TABS; i += 1) tabs = openChatTabIn(tabs, 'a', `s${i}`);
    tabs = openChatTabIn(tabs, 'a', 's1');
    tabs = openChatTabIn(tabs, 'a', 's13');
    expect(tabs.openChatTabs.a).toEqual(['s1', ...Array.from({ length: 10 }, (_, i) => `s${i + 3}`), 's13']);
    expect(tabs.chatTabRecency.a.slice(-2)).toEqual(['s1', 's13']);
    tabs = openChatTabIn(tabs, 'b', 'x');
    tabs = closeChatTabIn(tabs, 'b', 'x');
    expect(Object.keys(tabs.openChatTabs)).toEqual(['a']);
    tabs = pruneChatTabsIn(tabs, 'a', new Set(['s1', 's13']));
    expect(tabs.openChatTabs.a).toEqual(['s1', 's13']);
    expect(pruneChatTabAgentsIn(tabs, new Set(['z']))).toEqual({ openChatTabs: {}, chatTabRecency: {} });
  });

  it('persists preferences but not toasts or outputs, and keeps at most 50 of each', () => {
    window.localStorage.clear();
    const store = new UiStore('ru');
    store.toggleTheme();
    for (let i = 0; i < 55; i += 1) store.addToast(`t${i}`, 'error');
    for (let i = 0; i < 55; i += 1) store.addSkillOutput({ skillName: 'shell', agentId: 'a', content: `o${i}` });
    const stored = JSON.parse(window.localStorage.getItem(PREFERENCES_KEY)!);
    expect(stored.version).toBe(1);
    expect(stored.state.theme).toBe('light');
    expect(stored.state.toasts).toBeUndefined();
    expect(stored.state.skillOutputs).toBeUndefined();
    const outputs = store.getState().skillOutputs;
    expect(outputs.map((output) => output.content)).toEqual(Array.from({ length: 50 }, (_, i) => `o${54 - i}`));
    store.dismissSkillOutput(outputs[0].id);
    expect(store.getState().skillOutputs[0].content).toBe('o53');
    store.clearSkillOutputs();
    expect(store.getState().skillOutputs).toEqual([]);
    expect(store.getState().toasts).toHaveLength(50);
    expect(store.getState().toasts[0].message).toBe('t5');
    expect(new UiStore('ru').getState().theme).toBe('light');
  });
});

describe('navigation', () => {
  it('shows the terminal only once it is known to be enabled', () => {
    const paths = (enabled: boolean | null) => navGroups(enabled).flatMap((group) => group.items.map((item) => item.path));
    expect(paths(null)).not.toContain('/terminal');
    expect(paths(false)).not.toContain('/terminal');
    expect(paths(true)).toContain('/terminal');
  });

  it('highlights an item on its own path and below it, and labels unknown paths as the overview', () => {
    expect(isActive('/config', '/config/tools')).toBe(true);
    expect(isActive('/chat', '/chatter')).toBe(false);
    expect(pageLabel('/agents').labelKey).toBe('nav.agents');
    expect(pageLabel('/nowhere').labelKey).toBe('nav.overview');
  });

  it('keeps only the chat search parameters it knows', () => {
    expect(validateChatSearch({ radurId: 'a', sessionId: 's', attach: '1', junk: 'x', handName: 5 })).toEqual({
      radurId: 'a',
      sessionId: 's',
      attach: '1',
    });
    // As the router parses "?attach=1"; other numbers are no flag.
    expect(validateChatSearch({ radurId: 'a', attach: 1 })).toEqual({ radurId: 'a', attach: '1' });
    expect(validateChatSearch({ radurId: 'a', attach: 2 })).toEqual({ radurId: 'a' });
  });
});

describe('stale bundles', () => {
  beforeEach(() => window.sessionStorage.removeItem(CHUNK_RELOAD_KEY));

  it.each([
    ['Failed to fetch dynamically imported module: /dashboard/assets/x.js', true],
    ['error loading chunk', false],
    ['Loading chunk 7 FAILED.', true],
    ['Importing a module script failed.', true],
    ['network error', false],
  ])('%s', (message, stale) => {
    expect(isStaleBundleError(new Error(message))).toBe(stale);
  });
});

describe('credential change', () => {
  const form = (over: Partial<{ username: string; password: string; confirm: string; current: string }>) => ({
    username: 'admin',
    password: '',
    confirm: '',
    current: 'old',
    ...over,
  });
  it.each([
    ['nothing changed (name only padded)', form({ username: ' admin ' }), { error: 'settings.pw_no_changes' }],
    ['confirmation differs', form({ password: 'longenough', confirm: 'other' }), { error: 'settings.pw_mismatch' }],
    ['password too short', form({ password: 'short', confirm: 'short' }), { error: 'settings.pw_too_short' }],
    ['name too short', form({ username: 'a' }), { error: 'settings.username_too_short' }],
    ['new password only', form({ password: 'longenough', confirm: 'longenough' }), { current_password: 'old', new_password: 'longenough' }],
    ['new name only', form({ username: ' root ' }), { current_password: 'old', new_username: 'root' }],
  ])('%s', (_name, input, expected) => {
    expect(credentialChange('admin', input)).toEqual(expected);
  });
});
