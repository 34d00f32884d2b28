// In-memory cache of recently viewed conversations, so that switching back to
// one shows it without a request. Keys are "<agent id>:<session id>" (nothing
// after the colon when no session is named).

export const MESSAGE_CACHE_TTL_MS = 1_800_000;
export const MESSAGE_CACHE_MAX = 50;
export const MESSAGE_CACHE_PRUNE_TO = 40;

interface Entry<T> {
  value: T;
  expires: number;
}

export class MessageCache<T> {
  private readonly entries = new Map<string, Entry<T>>();

  constructor(private readonly now: () => number = Date.now) {}

  static key(agentId: string, sessionId: string | null | undefined): string {
    return `${agentId}:${sessionId ?? ''}`;
  }

  get size(): number {
    return this.entries.size;
  }

  /** The cached value, or undefined when absent or expired (an expired entry is removed). */
  get(key: string): T | undefined {
    const entry = this.entries.get(key);
    if (!entry) return undefined;
    if (entry.expires <= this.now()) {
      this.entries.delete(key);
      return undefined;
    }
    return entry.value;
  }

  /** Stores the value as the newest entry with a fresh expiry, pruning first when a new key would overflow. */
  set(key: string, value: T): void {
    if (!this.entries.has(key) && this.entries.size >= MESSAGE_CACHE_MAX) this.prune();
    this.entries.delete(key);
    this.entries.set(key, { value, expires: this.now() + MESSAGE_CACHE_TTL_MS });
  }

  delete(key: string): void {
    this.entries.delete(key);
  }

  /** Drops every conversation of one agent. */
  deleteAgent(agentId: string): void {
    const prefix = `${agentId}:`;
    for (const key of [...this.entries.keys()]) if (key.startsWith(prefix)) this.entries.delete(key);
  }

  private prune(): void {
    const now = this.now();
    for (const [key, entry] of this.entries) if (entry.expires <= now) this.entries.delete(key);
    if (this.entries.size < MESSAGE_CACHE_MAX) return;
    for (const key of this.entries.keys()) {
      if (this.entries.size <= MESSAGE_CACHE_PRUNE_TO) break;
      this.entries.delete(key);
    }
  }
}
