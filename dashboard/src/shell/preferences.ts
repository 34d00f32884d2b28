// The per-browser interface preferences (persisted in local storage under one
// record) and the session-only UI state (toasts). Every field of a stored
// record is checked on load; a wrong type falls back to its default.

import { useSyncExternalStore } from 'react';
import { LANGUAGE_KEY } from '../api/client';

export const PREFERENCES_KEY = 'corvexa-ui-storage';
export const PREFERENCES_VERSION = 1;
export const MAX_TOASTS = 50;
export const CHAT_SCALE = { default: 0.9, min: 0.75, max: 1.25 } as const;
export const MAX_CHAT_TABS = 12;

export type Theme = 'light' | 'dark';
export type NavLayout = 'grouped' | 'collapsible';

export interface Preferences {
  theme: Theme;
  language: string;
  isSidebarCollapsed: boolean;
  navLayout: NavLayout;
  collapsedNavGroups: Record<string, boolean>;
  hiddenModelKeys: string[];
  modelsAvailableOnly: boolean;
  deepThinking: boolean;
  showThinkingProcess: boolean;
  chatScale: number;
  openChatTabs: Record<string, string[]>;
  chatTabRecency: Record<string, string[]>;
}

export type ToastType = 'success' | 'error' | 'info';

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
}

/** What a tool or the memory produced during a turn, shown in the output feed. */
export interface SkillOutput {
  skillName: string;
  agentId: string;
  agentName?: string;
  content: string;
}

export interface StampedSkillOutput extends SkillOutput {
  id: string;
  timestamp: number;
}

export const MAX_SKILL_OUTPUTS = 50;

export interface UiState extends Preferences {
  isMobileMenuOpen: boolean;
  toasts: Toast[];
  /** Newest first. */
  skillOutputs: StampedSkillOutput[];
}

export function defaultPreferences(language: string): Preferences {
  return {
    theme: 'dark',
    language: language || 'ru',
    isSidebarCollapsed: false,
    navLayout: 'grouped',
    collapsedNavGroups: {},
    hiddenModelKeys: [],
    modelsAvailableOnly: true,
    deepThinking: false,
    showThinkingProcess: true,
    chatScale: CHAT_SCALE.default,
    openChatTabs: {},
    chatTabRecency: {},
  };
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function tabMap(value: unknown): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  if (!isRecord(value)) return out;
  for (const [agent, ids] of Object.entries(value)) {
    if (!Array.isArray(ids)) continue;
    const kept = ids.filter((id): id is string => typeof id === 'string');
    if (kept.length > 0) out[agent] = kept;
  }
  return out;
}

/** Checks a stored record field by field; anything unusable becomes the default. */
export function validatePreferences(stored: unknown, language: string): Preferences {
  const defaults = defaultPreferences(language);
  const state = isRecord(stored) && isRecord(stored.state) ? stored.state : {};
  const bool = (key: keyof Preferences) =>
    typeof state[key] === 'boolean' ? (state[key] as boolean) : (defaults[key] as boolean);
  const groups: Record<string, boolean> = {};
  if (isRecord(state.collapsedNavGroups)) {
    for (const [key, value] of Object.entries(state.collapsedNavGroups)) if (typeof value === 'boolean') groups[key] = value;
  }
  const scale = state.chatScale;
  return {
    theme: state.theme === 'light' || state.theme === 'dark' ? state.theme : defaults.theme,
    language: typeof state.language === 'string' && state.language.trim() !== '' ? state.language : defaults.language,
    isSidebarCollapsed: bool('isSidebarCollapsed'),
    navLayout: state.navLayout === 'grouped' || state.navLayout === 'collapsible' ? state.navLayout : defaults.navLayout,
    collapsedNavGroups: groups,
    hiddenModelKeys: Array.isArray(state.hiddenModelKeys)
      ? state.hiddenModelKeys.filter((key): key is string => typeof key === 'string')
      : [],
    modelsAvailableOnly: bool('modelsAvailableOnly'),
    deepThinking: bool('deepThinking'),
    showThinkingProcess: bool('showThinkingProcess'),
    chatScale:
      typeof scale === 'number' && Number.isFinite(scale)
        ? Math.min(CHAT_SCALE.max, Math.max(CHAT_SCALE.min, scale))
        : CHAT_SCALE.default,
    openChatTabs: tabMap(state.openChatTabs),
    chatTabRecency: tabMap(state.chatTabRecency),
  };
}

export interface ChatTabs {
  openChatTabs: Record<string, string[]>;
  chatTabRecency: Record<string, string[]>;
}

const withList = (map: Record<string, string[]>, agent: string, list: string[]) => {
  const { [agent]: _old, ...rest } = map;
  return list.length > 0 ? { ...rest, [agent]: list } : rest;
};

/** Opens a session's tab (at the end) and makes it the most recent; past the limit the least recent other tabs close. */
export function openChatTabIn(tabs: ChatTabs, agent: string, session: string): ChatTabs {
  const open = tabs.openChatTabs[agent] ?? [];
  let list = open.includes(session) ? open : [...open, session];
  const recency = [...(tabs.chatTabRecency[agent] ?? []).filter((id) => id !== session && list.includes(id)), session];
  // Tabs never used since they opened count as least recent, in their tab order.
  const order = [...list.filter((id) => !recency.includes(id)), ...recency];
  const closing = new Set(order.slice(0, Math.max(0, list.length - MAX_CHAT_TABS)));
  list = list.filter((id) => !closing.has(id));
  return {
    openChatTabs: withList(tabs.openChatTabs, agent, list),
    chatTabRecency: withList(tabs.chatTabRecency, agent, recency.filter((id) => !closing.has(id))),
  };
}

/** Closes a session's tab. */
export function closeChatTabIn(tabs: ChatTabs, agent: string, session: string): ChatTabs {
  return {
    openChatTabs: withList(tabs.openChatTabs, agent, (tabs.openChatTabs[agent] ?? []).filter((id) => id !== session)),
    chatTabRecency: withList(tabs.chatTabRecency, agent, (tabs.chatTabRecency[agent] ?? []).filter((id) => id !== session)),
  };
}

/** Keeps only the agent's tabs whose sessions still exist. */
export function pruneChatTabsIn(tabs: ChatTabs, agent: string, sessions: Set<string>): ChatTabs {
  return {
    openChatTabs: withList(tabs.openChatTabs, agent, (tabs.openChatTabs[agent] ?? []).filter((id) => sessions.has(id))),
    chatTabRecency: withList(tabs.chatTabRecency, agent, (tabs.chatTabRecency[agent] ?? []).filter((id) => sessions.has(id))),
  };
}

/** Drops the tabs of agents that no longer exist. */
export function pruneChatTabAgentsIn(tabs: ChatTabs, agents: Set<string>): ChatTabs {
  const keep = (map: Record<string, string[]>) => Object.fromEntries(Object.entries(map).filter(([agent]) => agents.has(agent)));
  return { openChatTabs: keep(tabs.openChatTabs), chatTabRecency: keep(tabs.chatTabRecency) };
}

const sameTabs = (a: ChatTabs, b: ChatTabs) => JSON.stringify(a) === JSON.stringify(b);

function preferencesOf(state: UiState): Preferences {
  const { isMobileMenuOpen: _menu, toasts: _toasts, skillOutputs: _outputs, ...preferences } = state;
  return preferences;
}

function randomId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now()}-${Math.random().toString(36).slice(2, 11)}`;
}

/** A small observable store; every change of a preference is written to local storage. */
export class UiStore {
  private state: UiState;
  /** When the newest error toast appeared (ms since the epoch); 0 before any. */
  lastErrorToastAt = 0;
  private readonly listeners = new Set<() => void>();

  constructor(language: string) {
    this.state = { ...this.load(language), isMobileMenuOpen: false, toasts: [], skillOutputs: [] };
  }

  private load(language: string): Preferences {
    try {
      const raw = window.localStorage.getItem(PREFERENCES_KEY);
      return validatePreferences(raw ? JSON.parse(raw) : null, language);
    } catch {
      return defaultPreferences(language);
    }
  }

  /** Re-reads the stored record (another tab changed it). */
  reload(): void {
    this.state = { ...this.state, ...this.load(this.state.language) };
    this.emit();
  }

  getState = (): UiState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private emit(): void {
    for (const listener of this.listeners) listener();
  }

  private set(patch: Partial<UiState>, persist = true): void {
    this.state = { ...this.state, ...patch };
    if (persist) {
      try {
        window.localStorage.setItem(
          PREFERENCES_KEY,
          JSON.stringify({ state: preferencesOf(this.state), version: PREFERENCES_VERSION }),
        );
      } catch {
        // A full or disabled storage keeps the preference for this page only.
      }
    }
    this.emit();
  }

  toggleTheme = () => this.set({ theme: this.state.theme === 'dark' ? 'light' : 'dark' });
  setTheme = (theme: Theme) => this.set({ theme });
  setLanguageValue = (language: string) => this.set({ language });
  toggleSidebar = () => this.set({ isSidebarCollapsed: !this.state.isSidebarCollapsed });
  setNavLayout = (navLayout: NavLayout) => this.set({ navLayout });
  toggleNavGroup = (group: string) =>
    this.set({ collapsedNavGroups: { ...this.state.collapsedNavGroups, [group]: !this.state.collapsedNavGroups[group] } });
  setDeepThinking = (deepThinking: boolean) => this.set({ deepThinking });
  setShowThinkingProcess = (showThinkingProcess: boolean) => this.set({ showThinkingProcess });
  /** Keeps the chat's text size within its bounds, on the 0.05 grid. */
  setChatScale = (scale: number) =>
    this.set({ chatScale: Math.min(CHAT_SCALE.max, Math.max(CHAT_SCALE.min, Math.round((Number.isFinite(scale) ? scale : CHAT_SCALE.default) * 20) / 20)) });
  setMobileMenuOpen = (isMobileMenuOpen: boolean) => this.set({ isMobileMenuOpen }, false);

  private setTabs(next: ChatTabs): void {
    if (!sameTabs(next, { openChatTabs: this.state.openChatTabs, chatTabRecency: this.state.chatTabRecency })) this.set(next);
  }

  openChatTab = (agent: string, session: string) => this.setTabs(openChatTabIn(this.state, agent, session));
  closeChatTab = (agent: string, session: string) => this.setTabs(closeChatTabIn(this.state, agent, session));
  pruneChatTabs = (agent: string, sessions: Set<string>) => this.setTabs(pruneChatTabsIn(this.state, agent, sessions));
  pruneChatTabAgents = (agents: Set<string>) => this.setTabs(pruneChatTabAgentsIn(this.state, agents));

  addToast = (message: string, type: ToastType = 'info'): string => {
    const id = randomId();
    if (type === 'error') this.lastErrorToastAt = Date.now();
    const toasts = [...this.state.toasts, { id, message, type }];
    this.set({ toasts: toasts.slice(Math.max(0, toasts.length - MAX_TOASTS)) }, false);
    return id;
  };

  removeToast = (id: string) => this.set({ toasts: this.state.toasts.filter((toast) => toast.id !== id) }, false);

  addSkillOutput = (output: SkillOutput): string => {
    const id = randomId();
    const stamped = { ...output, id, timestamp: Date.now() };
    this.set({ skillOutputs: [stamped, ...this.state.skillOutputs].slice(0, MAX_SKILL_OUTPUTS) }, false);
    return id;
  };

  dismissSkillOutput = (id: string) =>
    this.set({ skillOutputs: this.state.skillOutputs.filter((output) => output.id !== id) }, false);

  clearSkillOutputs = () => this.set({ skillOutputs: [] }, false);
}

let store: UiStore | null = null;

export function uiStore(): UiStore {
  if (store === null) {
    let language = 'ru';
    try {
      language = window.localStorage.getItem(LANGUAGE_KEY) || 'ru';
    } catch {
      // Storage unavailable: the default language stands.
    }
    store = new UiStore(language);
  }
  return store;
}

export function useUi<T>(select: (state: UiState) => T): T {
  const instance = uiStore();
  return useSyncExternalStore(instance.subscribe, () => select(instance.getState()));
}
