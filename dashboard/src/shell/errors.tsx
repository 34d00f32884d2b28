// Error views of the shell: the not-found view, the route error view with the
// one-time automatic reload after a stale bundle, and the outermost boundary.

import { Component, useState, type ErrorInfo, type ReactNode } from 'react';
import { Link } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

export const CHUNK_RELOAD_KEY = '__chunk_reload';
export const HISTORY_CHUNK_RELOAD_KEY = '__corvexa_chunk_reload';
export const CHUNK_RELOAD_COOLDOWN_MS = 10_000;

/** Whether an error says the page's bundle no longer matches the server's files. */
export function isStaleBundleError(error: unknown): boolean {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return (
    /dynamically imported module/i.test(message) ||
    /importing a module script/i.test(message) ||
    /Loading chunk[\s\S]*failed/i.test(message)
  );
}

function lastReload(): number {
  let fromSession = 0;
  try {
    fromSession = Number(window.sessionStorage.getItem(CHUNK_RELOAD_KEY)) || 0;
  } catch {
    // unreadable storage counts as no earlier reload
  }
  const state = window.history.state as Record<string, unknown> | null;
  const fromHistory = Number(state?.[HISTORY_CHUNK_RELOAD_KEY]) || 0;
  return Math.max(fromSession, fromHistory);
}

/** Reloads once per cooldown window; returns false when it did not (and the error should be shown). */
export function reloadForStaleBundle(now: number = Date.now()): boolean {
  if (now - lastReload() <= CHUNK_RELOAD_COOLDOWN_MS) return false;
  let recorded = false;
  try {
    window.sessionStorage.setItem(CHUNK_RELOAD_KEY, String(now));
    recorded = true;
  } catch {
    try {
      window.history.replaceState({ ...(window.history.state ?? {}), [HISTORY_CHUNK_RELOAD_KEY]: now }, '');
      recorded = true;
    } catch {
      recorded = false;
    }
  }
  if (!recorded) return false;
  window.location.reload();
  return true;
}

function clearReloadRecords(): void {
  try {
    window.sessionStorage.removeItem(CHUNK_RELOAD_KEY);
  } catch {
    // nothing to clear
  }
  try {
    const state = { ...(window.history.state ?? {}) };
    delete state[HISTORY_CHUNK_RELOAD_KEY];
    window.history.replaceState(state, '');
  } catch {
    // nothing to clear
  }
}

export function NotFound() {
  const { t } = useTranslation();
  return (
    <div className="page centered" data-testid="not-found">
      <h1>{t('status.page_not_found', 'Page not found')}</h1>
      <Link to="/overview">{t('status.go_to_overview', 'Go to Overview')}</Link>
    </div>
  );
}

export function RouteError({ error }: { error: unknown }) {
  const [showStack, setShowStack] = useState(false);
  const stale = isStaleBundleError(error);
  const [reloading] = useState(() => stale && reloadForStaleBundle());
  if (reloading) return null;
  const stack = error instanceof Error ? error.stack : undefined;
  return (
    <div className="page centered" role="alert">
      <h1>{stale ? 'Page assets have been updated' : 'Something went wrong'}</h1>
      <p>{stale ? 'A new version is available. Reload to get the latest.' : error instanceof Error ? error.message : String(error)}</p>
      <div className="row">
        <button type="button" onClick={() => window.location.reload()}>
          Reload
        </button>
        <button
          type="button"
          title="Clears the auto-reload cooldown and forces a fresh load"
          onClick={() => {
            clearReloadRecords();
            window.location.reload();
          }}
        >
          Force reload
        </button>
        {stack && (
          <button type="button" onClick={() => setShowStack(!showStack)}>
            {showStack ? 'Hide stack' : 'Show stack'}
          </button>
        )}
      </div>
      {showStack && <pre className="stack">{stack}</pre>}
    </div>
  );
}

interface BoundaryState {
  error: Error | null;
}

/** The outermost boundary: a plain page that uses no interface texts. */
export class OuterErrorBoundary extends Component<{ children: ReactNode }, BoundaryState> {
  state: BoundaryState = { error: null };

  static getDerivedStateFromError(error: Error): BoundaryState {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('[dashboard] unhandled error', error, info.componentStack);
  }

  render() {
    if (this.state.error === null) return this.props.children;
    return (
      <div className="page centered" role="alert">
        <h1>Something went wrong</h1>
        <p>{this.state.error.message || 'An unexpected error occurred.'}</p>
        <button type="button" onClick={() => window.location.reload()}>
          Reload
        </button>
      </div>
    );
  }
}
