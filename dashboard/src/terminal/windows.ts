// The tmux window tabs of the terminal page: their order as the user left
// it, which one shows as active, and which names tmux may be given.

export const TAB_ORDER_KEY = 'terminal.tabOrder';
export const FONT_SIZE_KEY = 'terminal.fontSize';
export const HINT_SHOWN_KEY = 'terminal.copyPasteHintShown';
export const FONT_SIZE = { min: 10, max: 20, default: 13 } as const;
export const DEFAULT_MAX_WINDOWS = 16;
const MAX_NAME_LENGTH = 64;

export interface TerminalWindow {
  id: string;
  name: string;
  active: boolean;
}

/** Windows from the list answer: an array or {windows}; entries without an id are dropped. */
export function windowsOf(body: unknown): TerminalWindow[] {
  const list = Array.isArray(body) ? body : Array.isArray((body as { windows?: unknown })?.windows) ? (body as { windows: unknown[] }).windows : [];
  return list
    .filter((entry): entry is Record<string, unknown> => entry !== null && typeof entry === 'object' && typeof (entry as { id?: unknown }).id === 'string')
    .map((entry) => ({ id: String(entry.id), name: typeof entry.name === 'string' ? entry.name : String(entry.id), active: entry.active === true }));
}

/** The stored order: a JSON array of ids; anything else counts as empty. */
export function readTabOrder(stored: string | null): string[] {
  if (!stored) return [];
  try {
    const parsed: unknown = JSON.parse(stored);
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

/** The stored order restricted to listed ids, then the ids not yet ordered, in list order. */
export function orderTabs(order: string[], windows: TerminalWindow[]): TerminalWindow[] {
  const byId = new Map(windows.map((window) => [window.id, window]));
  const seen = new Set<string>();
  const out: TerminalWindow[] = [];
  for (const id of order) {
    const window = byId.get(id);
    if (window && !seen.has(id)) {
      seen.add(id);
      out.push(window);
    }
  }
  for (const window of windows) if (!seen.has(window.id)) out.push(window);
  return out;
}

/** `ids` with `moved` placed where `target` was. */
export function moveTab(ids: string[], moved: string, target: string): string[] {
  if (moved === target || !ids.includes(moved) || !ids.includes(target)) return ids;
  const rest = ids.filter((id) => id !== moved);
  const at = rest.indexOf(target) + (ids.indexOf(moved) < ids.indexOf(target) ? 1 : 0);
  return [...rest.slice(0, at), moved, ...rest.slice(at)];
}

/** The active tab shown: the pick not yet confirmed, else the daemon's last word, else the list's active or first window. */
export function shownActive(windows: TerminalWindow[], picked: string | null, reported: string | null): string | null {
  const listed = (id: string | null) => id !== null && windows.some((window) => window.id === id);
  if (listed(picked)) return picked;
  if (listed(reported)) return reported;
  return windows.find((window) => window.active)?.id ?? windows[0]?.id ?? null;
}

/** A tmux window name: 1 to 64 characters, no "|" and no control characters. */
export function validWindowName(name: string): boolean {
  const length = [...name].length;
  // eslint-disable-next-line no-control-regex
  return length >= 1 && length <= MAX_NAME_LENGTH && !/[|\u0000-\u001f\u007f-\u009f]/.test(name);
}

/** The "n/max" counter shows once the count nears the limit. */
export function showWindowCount(count: number, maxWindows: number): boolean {
  return count >= Math.max(2, maxWindows - 2);
}

/** The stored font size, or the default when it is not an integer within bounds. */
export function readFontSize(stored: string | null): number {
  const value = Number(stored);
  return stored !== null && Number.isInteger(value) && value >= FONT_SIZE.min && value <= FONT_SIZE.max ? value : FONT_SIZE.default;
}

export const stepFontSize = (size: number, delta: number) => Math.min(FONT_SIZE.max, Math.max(FONT_SIZE.min, size + delta));

export const INSTALL_TMUX = {
  macos: 'brew install tmux',
  other: 'sudo apt-get update && sudo apt-get install -y tmux || sudo dnf install -y tmux || sudo yum install -y tmux || sudo pacman -S --noconfirm tmux || sudo apk add tmux',
};
