// The keyboard vocabulary of the frame: the command palette's entries and
// filter, and the "g" chords with the single-key shortcuts.

export const CHORD_WINDOW_MS = 1_500;

/** After "g", a letter goes to its page. */
export const CHORD_TABLE: Record<string, string> = {
  o: '/overview',
  c: '/chat',
  a: '/agents',
  h: '/hands',
  s: '/skills',
  w: '/workflows',
  m: '/models',
  p: '/providers',
  n: '/channels',
  g: '/goals',
  l: '/logs',
  r: '/runtime',
  e: '/memory',
  y: '/analytics',
  t: '/settings',
  u: '/plugins',
  k: '/scheduler',
  v: '/approvals',
  i: '/sessions',
};

// The desktop window's global shortcuts ask the page to show a page: a
// window CustomEvent named "navigate" whose detail is one of these names.
export const DESKTOP_NAVIGATE_EVENT = 'navigate';
const DESKTOP_TARGETS: Record<string, string> = { agents: '/agents', chat: '/chat' };

/** The path a desktop "navigate" event asks for, or null for a payload the page does not know. */
export function desktopNavigationTarget(detail: unknown): string | null {
  return typeof detail === 'string' && Object.hasOwn(DESKTOP_TARGETS, detail) ? DESKTOP_TARGETS[detail] : null;
}

export type ShortcutAction =
  | { kind: 'navigate'; to: string }
  | { kind: 'cheatSheet' }
  | { kind: 'focusSearch' }
  | { kind: 'create' }
  | { kind: 'none' };

/** Reads keys one at a time; a "g" opens a chord window in which one letter navigates. */
export class ShortcutReader {
  private chordSince: number | null = null;

  constructor(private readonly now: () => number = Date.now) {}

  read(key: string): ShortcutAction {
    const lower = key.toLowerCase();
    if (this.chordSince !== null) {
      const open = this.now() - this.chordSince <= CHORD_WINDOW_MS;
      this.chordSince = null;
      if (open) {
        const to = CHORD_TABLE[lower];
        return to ? { kind: 'navigate', to } : { kind: 'none' };
      }
    }
    if (key === '?') return { kind: 'cheatSheet' };
    if (key === '/') return { kind: 'focusSearch' };
    if (lower === 'n') return { kind: 'create' };
    if (lower === 'g') this.chordSince = this.now();
    return { kind: 'none' };
  }
}

/** True when a key press belongs to a field or carries a modifier, so shortcuts leave it alone. */
export function ignoresShortcuts(event: { target: EventTarget | null; metaKey: boolean; ctrlKey: boolean; altKey: boolean }): boolean {
  if (event.metaKey || event.ctrlKey || event.altKey) return true;
  const target = event.target as HTMLElement | null;
  if (!target || typeof target.closest !== 'function') return false;
  return target.isContentEditable || target.closest('input, textarea, select, [contenteditable="true"]') !== null;
}

export interface PaletteEntry {
  id: string;
  labelKey: string;
  categoryKey: string;
  to: string;
}

const entry = (id: string, labelKey: string, categoryKey: string, to: string): PaletteEntry => ({ id, labelKey, categoryKey, to });

export const PALETTE_ENTRIES: PaletteEntry[] = [
  entry('overview', 'nav.overview', 'nav.core', '/overview'),
  entry('workflows', 'nav.workflows', 'nav.core', '/workflows'),
  entry('canvas', 'nav.canvas', 'nav.core', '/canvas'),
  entry('chat', 'nav.chat', 'nav.core', '/chat'),
  entry('sessions', 'nav.sessions', 'nav.core', '/sessions'),
  entry('approvals', 'nav.approvals', 'nav.core', '/approvals'),
  entry('scheduler', 'nav.scheduler', 'nav.automation', '/scheduler'),
  entry('goals', 'nav.goals', 'nav.automation', '/goals'),
  ...['agents', 'providers', 'channels', 'skills', 'hands', 'plugins', 'models'].map((id) => entry(id, `nav.${id}`, 'nav.resources', `/${id}`)),
  ...['analytics', 'memory', 'comms', 'runtime', 'logs', 'settings'].map((id) => entry(id, `nav.${id}`, 'nav.system', `/${id}`)),
  ...['general', 'memory', 'tools', 'channels', 'security', 'network', 'infra'].map((id) =>
    entry(`config-${id}`, `config.cat_${id}`, 'nav.config', `/config/${id}`),
  ),
  entry('terminal', 'nav.terminal', 'nav.advanced', '/terminal'),
];

/** Entries whose translated label or id holds the typed text, grouped by category in first-appearance order. */
export function filterPalette(
  entries: PaletteEntry[],
  typed: string,
  translate: (key: string) => string,
): { category: string; entries: PaletteEntry[] }[] {
  const needle = typed.trim().toLowerCase();
  const groups = new Map<string, PaletteEntry[]>();
  for (const candidate of entries) {
    if (needle !== '' && !translate(candidate.labelKey).toLowerCase().includes(needle) && !candidate.id.includes(needle)) continue;
    const category = translate(candidate.categoryKey);
    groups.set(category, [...(groups.get(category) ?? []), candidate]);
  }
  return [...groups].map(([category, grouped]) => ({ category, entries: grouped }));
}
