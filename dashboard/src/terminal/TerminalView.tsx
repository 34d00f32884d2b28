// The terminal's screen, its status line and its banners, shared by the
// terminal page and the chat work dock. The screen is our own text view:
// it draws the shell's output from Screen and sends the keys typed into it.

import { type ReactNode, forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { openSocket } from '../chat/openSocket';
import { type Banner, type ConnectionState, TerminalConnection, browserDeps } from './terminalConnection';
import { Screen, findLine, keyToInput, penStyle } from './screen';

const FONT_FAMILY = "'Cascadia Code', 'JetBrains Mono', 'Fira Code', 'SF Mono', Consolas, 'Liberation Mono', monospace";
const LINE_HEIGHT = 1.2;
// A monospace glyph is about six tenths of the font size wide.
const GLYPH_WIDTH = 0.6;

export interface TerminalHooks {
  opened?(reconnected: boolean): void;
  activeWindow?(windowId: string): void;
}

/** The connection, its state, and the screen it writes to; one per mounted terminal. */
export function useTerminal(radurId: string | undefined, hooks: TerminalHooks = {}) {
  const { t } = useTranslation();
  const hooksRef = useRef(hooks);
  hooksRef.current = hooks;
  const screenRef = useRef(new Screen());
  const [version, setVersion] = useState(0);
  const [state, setState] = useState<ConnectionState>({ phase: 'disconnected', reconnects: 0, banner: null, isRoot: false });
  const [connection] = useState(
    () =>
      new TerminalConnection(
        browserDeps(openSocket),
        {
          write: (text) => {
            screenRef.current.write(text);
            setVersion((value) => value + 1);
          },
          started: (shell, pid) => t('terminal.started', { shell, pid }),
          exited: (code) => t('terminal.exited', { code: String(code ?? '') }),
          changed: setState,
          opened: (reconnected) => hooksRef.current.opened?.(reconnected),
          activeWindow: (id) => hooksRef.current.activeWindow?.(id),
        },
        radurId,
      ),
  );
  useEffect(() => {
    connection.connect();
    // Leaving tells the shell and never reconnects.
    return () => connection.disconnect();
  }, [connection]);
  const clear = useCallback(() => {
    screenRef.current.clear();
    setVersion((value) => value + 1);
  }, []);
  return { connection, state, screen: screenRef.current, version, clear };
}

export function bannerText(banner: Banner, t: (key: string) => string): string {
  switch (banner.kind) {
    case 'error':
      return banner.text ?? t('terminal.error_unknown');
    case 'closed':
      return banner.reason ?? t('terminal.connection_closed_non_recoverable');
    case 'fast_exit':
      return t('terminal.fast_exit_giveup');
    case 'max_reconnects':
      return t('terminal.max_reconnect_exceeded');
    case 'socket_error':
      return t('terminal.websocket_error');
  }
}

/** The status line: a dot and the connection's word for where it is. */
export function TerminalStatus({ state, children }: { state: ConnectionState; children?: ReactNode }) {
  const { t } = useTranslation();
  const waiting = state.phase !== 'connected' && state.reconnects > 0 && state.banner === null;
  const label =
    state.phase === 'connected'
      ? t('terminal.status_connected')
      : state.phase === 'connecting' && state.reconnects === 0
        ? t('terminal.status_connecting')
        : waiting
          ? t('terminal.status_reconnecting', { attempt: state.reconnects, max: 10 })
          : t('terminal.status_disconnected');
  const dot = state.banner ? 'error' : state.phase === 'connecting' || waiting ? 'connecting' : state.phase === 'connected' ? 'connected' : 'idle';
  return (
    <div className="row terminal-status" data-testid="terminal-status">
      <span className={`terminal-dot terminal-dot-${dot}`} aria-hidden />
      <span role="status">{label}</span>
      <span className="grow" />
      {children}
    </div>
  );
}

export function TerminalBanners({ state }: { state: ConnectionState }) {
  const { t } = useTranslation();
  return (
    <>
      {state.isRoot && (
        <div className="banner warning" role="alert" data-testid="terminal-root-warning">
          {t('terminal.root_warning')}
        </div>
      )}
      {state.banner && (
        <div className="banner error" role="alert" data-testid="terminal-error">
          {bannerText(state.banner, t)}
        </div>
      )}
    </>
  );
}

export interface TerminalScreenHandle {
  focus(): void;
  fit(): void;
  openSearch(): void;
}

interface ScreenProps {
  screen: Screen;
  version: number;
  connection: TerminalConnection;
  fontSize: number;
  /** Container changes wait this long before the size is sent (the dock's 100 ms). */
  debounceMs?: number;
  /** The page's own keys (search, clear); false hands the key on to the shell. */
  onKey?: (event: React.KeyboardEvent) => boolean;
  search?: boolean;
}

/** The cols and rows that fit in a box, or null while it has no size (hidden, or not laid out). */
export function fitSize(width: number, height: number, fontSize: number): { cols: number; rows: number } | null {
  if (!(width > 0) || !(height > 0)) return null;
  return { cols: Math.floor(width / (fontSize * GLYPH_WIDTH)), rows: Math.floor(height / (fontSize * LINE_HEIGHT)) };
}

export const TerminalScreen = forwardRef<TerminalScreenHandle, ScreenProps>(function TerminalScreen(
  { screen, version, connection, fontSize, debounceMs = 0, onKey, search = false },
  ref,
) {
  const { t } = useTranslation();
  const box = useRef<HTMLPreElement>(null);
  const searchInput = useRef<HTMLInputElement>(null);
  const [searching, setSearching] = useState(false);
  const [query, setQuery] = useState('');
  const [found, setFound] = useState(-1);

  const fit = useCallback(() => {
    const element = box.current;
    if (!element) return;
    const size = fitSize(element.clientWidth, element.clientHeight, fontSize);
    if (!size) return;
    screen.setRows(size.rows);
    connection.resize(size.cols, size.rows);
  }, [connection, fontSize, screen]);

  useImperativeHandle(ref, () => ({ focus: () => box.current?.focus(), fit, openSearch: () => setSearching(true) }), [fit]);

  useEffect(() => {
    const element = box.current;
    if (!element) return undefined;
    fit();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const later = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(fit, debounceMs);
    };
    window.addEventListener('resize', later);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(later);
    observer?.observe(element);
    return () => {
      if (timer) clearTimeout(timer);
      window.removeEventListener('resize', later);
      observer?.disconnect();
    };
  }, [fit, debounceMs]);

  // New output keeps the newest line in view.
  useEffect(() => {
    const element = box.current;
    if (element && found < 0) element.scrollTop = element.scrollHeight;
  }, [version, found]);

  useEffect(() => {
    if (searching) searchInput.current?.focus();
  }, [searching]);

  const find = (text: string, backward: boolean, from = found) => {
    const index = findLine(screen.lines, text, from < 0 ? (backward ? 0 : -1) : from, backward);
    setFound(index);
    if (index >= 0) box.current?.querySelector(`[data-line="${index}"]`)?.scrollIntoView?.({ block: 'center' });
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLPreElement>) => {
    if (onKey?.(event)) {
      event.preventDefault();
      return;
    }
    const data = keyToInput(event);
    if (data === null) return;
    event.preventDefault();
    connection.input(data);
  };

  return (
    <div className="terminal-frame">
      {search && searching && (
        <div className="row terminal-search">
          <input
            ref={searchInput}
            className="grow"
            value={query}
            placeholder={t('terminal.search_placeholder')}
            aria-label={t('terminal.search_placeholder')}
            data-testid="terminal-search"
            onChange={(event) => {
              setQuery(event.target.value);
              find(event.target.value, false, -1);
            }}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                find(query, event.shiftKey);
              } else if (event.key === 'Escape') {
                event.preventDefault();
                setSearching(false);
                setFound(-1);
                box.current?.focus();
              }
            }}
          />
        </div>
      )}
      <pre
        ref={box}
        className="terminal-screen"
        tabIndex={0}
        role="log"
        aria-label={t('terminal.screen_label')}
        data-testid="terminal-screen"
        style={{ fontSize, fontFamily: FONT_FAMILY, lineHeight: LINE_HEIGHT }}
        onKeyDown={onKeyDown}
        onPaste={(event) => {
          const text = event.clipboardData.getData('text');
          if (text === '') return;
          event.preventDefault();
          connection.input(text);
        }}
      >
        {screen.lines.map((line, index) => (
          <div key={index} data-line={index} className={index === found ? 'terminal-line found' : 'terminal-line'}>
            {line === ''
              ? ' '
              : screen.runs(index).map((run, at) => (
                  <span key={at} style={run.pen === null ? undefined : penStyle(run.pen)}>
                    {run.text}
                  </span>
                ))}
          </div>
        ))}
      </pre>
    </div>
  );
});
