// The terminal page: a shell on the daemon's host, with tabs for its tmux
// windows when the host has tmux.

import { useEffect, useRef, useState } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { ApiError, errorDisplay } from '../api/client';
import { closeTerminalWindow, createTerminalWindow, getStatus, listTerminalWindows, renameTerminalWindow, terminalHealth } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { PageHeader, Skeleton } from '../components/ui';
import { safeStorage } from '../lib/format';
import { uiStore } from '../shell/preferences';
import { TerminalBanners, TerminalScreen, type TerminalScreenHandle, TerminalStatus, useTerminal } from '../terminal/TerminalView';
import {
  DEFAULT_MAX_WINDOWS,
  FONT_SIZE_KEY,
  HINT_SHOWN_KEY,
  INSTALL_TMUX,
  TAB_ORDER_KEY,
  type TerminalWindow,
  moveTab,
  orderTabs,
  readFontSize,
  readTabOrder,
  shownActive,
  showWindowCount,
  stepFontSize,
  validWindowName,
  windowsOf,
} from '../terminal/windows';

const RECONNECTED_TOAST_MS = 3_000;
const SWITCH_REFIT_MS = 100;

export interface TerminalHealth {
  os: string;
  tmux: boolean;
  max_windows: number;
}

export function healthOf(body: unknown): TerminalHealth {
  const read = (body ?? {}) as Record<string, unknown>;
  return {
    os: typeof read.os === 'string' ? read.os : 'linux',
    tmux: read.tmux === true,
    max_windows: typeof read.max_windows === 'number' && read.max_windows > 0 ? read.max_windows : DEFAULT_MAX_WINDOWS,
  };
}

export function TerminalPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const status = useRead(queryKeys.runtime.status(), getStatus, 'runtime');
  // An unreadable status leaves the terminal to the socket, which refuses when it is disabled.
  const enabled = status.isError ? true : status.data ? status.data.terminal_enabled !== false : null;
  useEffect(() => {
    if (enabled === false) void navigate({ to: '/overview', replace: true });
  }, [enabled, navigate]);
  return (
    <section className="page terminal-page" data-testid="terminal-page">
      <PageHeader title={t('nav.terminal')} />
      {enabled === true ? <TerminalConsole /> : <p className="muted">{t('common.loading')}</p>}
    </section>
  );
}

function TerminalConsole() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const healthRead = useRead(['terminal', 'health'], terminalHealth, 'pageList', { staleTime: 60_000 });
  const health = healthOf(healthRead.data);
  const [fontSize, setFontSize] = useState(() => readFontSize(safeStorage.get(FONT_SIZE_KEY)));
  const [fullscreen, setFullscreen] = useState(false);
  const [reported, setReported] = useState<string | null>(null);
  const screenRef = useRef<TerminalScreenHandle>(null);
  const { connection, state, screen, version, clear } = useTerminal(undefined, {
    opened: (reconnected) => {
      if (reconnected) {
        const id = uiStore().addToast(t('terminal.reconnected'), 'success');
        setTimeout(() => uiStore().removeToast(id), RECONNECTED_TOAST_MS);
      }
      if (safeStorage.get(HINT_SHOWN_KEY) !== '1') {
        uiStore().addToast(t('terminal.copy_paste_hint'), 'info');
        safeStorage.set(HINT_SHOWN_KEY, '1');
      }
    },
    activeWindow: (id) => {
      setReported(id);
      void client.invalidateQueries({ queryKey: ['terminal', 'windows'] });
    },
  });

  // The fitted size follows the font.
  useEffect(() => {
    const frame = requestAnimationFrame(() => requestAnimationFrame(() => screenRef.current?.fit()));
    return () => cancelAnimationFrame(frame);
  }, [fontSize, fullscreen]);

  useEffect(() => {
    if (!fullscreen) return undefined;
    const onKey = (event: KeyboardEvent) => {
      const inTerminal = event.target instanceof Element && event.target.closest('.terminal-frame') !== null;
      if (event.key === 'Escape' && !inTerminal) setFullscreen(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [fullscreen]);

  const changeFont = (delta: number) => {
    const next = stepFontSize(fontSize, delta);
    setFontSize(next);
    safeStorage.set(FONT_SIZE_KEY, String(next));
  };

  const onKey = (event: React.KeyboardEvent) => {
    if (!event.ctrlKey || event.shiftKey || event.altKey || event.metaKey) return false;
    if (event.key === 'f' || event.key === 'F') {
      screenRef.current?.openSearch();
      return true;
    }
    if (event.key === 'l' || event.key === 'L') {
      clear();
      connection.input('\f');
      return true;
    }
    return false;
  };

  const connected = state.phase === 'connected';
  return (
    <div className={fullscreen ? 'terminal-console terminal-fullscreen' : 'terminal-console'}>
      <TerminalStatus state={state}>
        {state.phase === 'disconnected' && (
          <button type="button" data-testid="terminal-connect" onClick={() => connection.connect()}>
            {t('terminal.connect')}
          </button>
        )}
        {connected && (
          <button type="button" data-testid="terminal-disconnect" onClick={() => connection.disconnect()}>
            {t('terminal.disconnect')}
          </button>
        )}
        {connected && healthRead.isSuccess && !health.tmux && (
          <button type="button" onClick={() => connection.input(`${health.os === 'macos' ? INSTALL_TMUX.macos : INSTALL_TMUX.other}\n`)}>
            {t('terminal.install_tmux')}
          </button>
        )}
        <button type="button" aria-label={t('terminal.font_smaller')} title={t('terminal.font_smaller')} disabled={fontSize <= 10} onClick={() => changeFont(-1)}>
          A-
        </button>
        <button type="button" aria-label={t('terminal.font_larger')} title={t('terminal.font_larger')} disabled={fontSize >= 20} onClick={() => changeFont(1)}>
          A+
        </button>
        <button type="button" aria-pressed={fullscreen} onClick={() => setFullscreen((value) => !value)}>
          {fullscreen ? t('terminal.fullscreen_exit') : t('terminal.fullscreen_enter')}
        </button>
      </TerminalStatus>
      <TerminalBanners state={state} />
      {health.tmux && (
        <WindowTabs
          maxWindows={health.max_windows}
          connected={connected}
          reported={reported}
          onPick={(id) => {
            if (!connection.switchWindow(id)) return false;
            setTimeout(() => screenRef.current?.fit(), SWITCH_REFIT_MS);
            return true;
          }}
        />
      )}
      <TerminalScreen ref={screenRef} screen={screen} version={version} connection={connection} fontSize={fontSize} onKey={onKey} search />
    </div>
  );
}

interface TabsProps {
  maxWindows: number;
  connected: boolean;
  reported: string | null;
  /** Sends the switch; false while disconnected. */
  onPick(id: string): boolean;
}

function WindowTabs({ maxWindows, connected, reported, onPick }: TabsProps) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const key = ['terminal', 'windows'];
  const read = useRead(key, async () => windowsOf(await listTerminalWindows()), 'pageList', { staleTime: 10_000, refetchInterval: 10_000 });
  const [order, setOrder] = useState<string[]>(() => readTabOrder(safeStorage.get(TAB_ORDER_KEY)));
  const [picked, setPicked] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [closing, setClosing] = useState<Set<string>>(new Set());
  const [dragged, setDragged] = useState<string | null>(null);
  const tabs = orderTabs(order, (read.data ?? []) as TerminalWindow[]);
  const active = shownActive(tabs, picked, reported);

  // A pick is confirmed once the daemon reports that window.
  useEffect(() => {
    if (reported !== null && reported === picked) setPicked(null);
  }, [reported, picked]);

  const storeOrder = (ids: string[]) => {
    setOrder(ids);
    safeStorage.set(TAB_ORDER_KEY, JSON.stringify(ids));
  };
  useEffect(() => {
    const ids = tabs.map((tab) => tab.id);
    if (ids.join('\n') !== order.join('\n') && read.isSuccess) storeOrder(ids);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [read.data]);

  const setList = (change: (list: TerminalWindow[]) => TerminalWindow[]) => client.setQueryData(key, (list: TerminalWindow[] | undefined) => change(list ?? []));

  const pick = (id: string) => {
    if (id === active) return;
    if (!connected) {
      uiStore().addToast(t('terminal.tabs.switch_unavailable'), 'error');
      return;
    }
    if (onPick(id)) setPicked(id);
  };

  const create = async () => {
    try {
      await createTerminalWindow({});
      void client.invalidateQueries({ queryKey: key });
    } catch (error) {
      uiStore().addToast(error instanceof ApiError && error.status === 429 ? t('terminal.tabs.limit_reached') : t('terminal.tabs.create_failed'), 'error');
    }
  };

  const rename = async (id: string, raw: string) => {
    const name = raw.trim();
    const before = tabs.find((tab) => tab.id === id);
    if (name === '' || name === before?.name) {
      setRenaming(null);
      return;
    }
    if (!validWindowName(name)) {
      uiStore().addToast(t('terminal.tabs.name_invalid'), 'error');
      return;
    }
    setRenaming(null);
    setList((list) => list.map((tab) => (tab.id === id ? { ...tab, name } : tab)));
    try {
      await renameTerminalWindow(id, name);
    } catch (error) {
      setList((list) => list.map((tab) => (tab.id === id && before ? { ...tab, name: before.name } : tab)));
      uiStore().addToast(errorDisplay(error, t('terminal.tabs.rename_failed')), 'error');
    }
  };

  const close = async (id: string) => {
    if (tabs.length <= 1 || closing.has(id)) return;
    const before = tabs;
    setClosing((current) => new Set(current).add(id));
    setList((list) => list.filter((tab) => tab.id !== id));
    const rest = tabs.filter((tab) => tab.id !== id);
    if (id === active && rest[0]) pick(rest[0].id);
    try {
      await closeTerminalWindow(id);
      void client.invalidateQueries({ queryKey: key });
    } catch (error) {
      setList(() => before);
      uiStore().addToast(errorDisplay(error, t('terminal.tabs.delete_failed')), 'error');
    } finally {
      setClosing((current) => {
        const next = new Set(current);
        next.delete(id);
        return next;
      });
    }
  };

  const onTabKey = (event: React.KeyboardEvent, index: number, id: string) => {
    const move = (to: number) => {
      const target = tabs[(to + tabs.length) % tabs.length];
      if (!target) return;
      event.preventDefault();
      pick(target.id);
      (event.currentTarget.parentElement?.children[(to + tabs.length) % tabs.length] as HTMLElement | undefined)?.focus();
    };
    if (event.key === 'ArrowRight') move(index + 1);
    else if (event.key === 'ArrowLeft') move(index - 1);
    else if (event.key === 'Home') move(0);
    else if (event.key === 'End') move(tabs.length - 1);
    else if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      pick(id);
    } else if (event.key === 'Delete' || event.key === 'Backspace') {
      event.preventDefault();
      void close(id);
    }
  };

  if (read.isPending) return <Skeleton rows={1} />;
  const full = tabs.length >= maxWindows;
  return (
    <div className="row terminal-tabs" data-testid="terminal-tabs">
      <div className="row" role="tablist" aria-label={t('terminal.tabs.label')}>
        {tabs.map((tab, index) =>
          renaming?.id === tab.id ? (
            <input
              key={tab.id}
              autoFocus
              value={renaming.name}
              aria-label={t('terminal.tabs.rename')}
              data-testid="terminal-tab-rename"
              onChange={(event) => setRenaming({ id: tab.id, name: event.target.value })}
              onKeyDown={(event) => {
                if (event.key === 'Enter') void rename(tab.id, renaming.name);
                else if (event.key === 'Escape') setRenaming(null);
              }}
              onBlur={() => setRenaming(null)}
            />
          ) : (
            <button
              key={tab.id}
              type="button"
              role="tab"
              aria-selected={tab.id === active}
              tabIndex={tab.id === active ? 0 : -1}
              draggable
              data-testid="terminal-tab"
              className={tab.id === active ? 'tab active' : 'tab'}
              onClick={() => pick(tab.id)}
              onDoubleClick={() => setRenaming({ id: tab.id, name: tab.name })}
              onAuxClick={(event) => event.button === 1 && void close(tab.id)}
              onKeyDown={(event) => onTabKey(event, index, tab.id)}
              onDragStart={() => setDragged(tab.id)}
              onDragOver={(event) => event.preventDefault()}
              onDrop={() => {
                if (dragged) storeOrder(moveTab(tabs.map((item) => item.id), dragged, tab.id));
                setDragged(null);
              }}
            >
              {tab.name}
              {tabs.length > 1 && (
                <span
                  role="button"
                  aria-label={t('terminal.tabs.close')}
                  className="tab-close"
                  onClick={(event) => {
                    event.stopPropagation();
                    void close(tab.id);
                  }}
                >
                  ✕
                </span>
              )}
            </button>
          ),
        )}
      </div>
      <button type="button" data-testid="terminal-tab-new" disabled={full} title={full ? t('terminal.tabs.limit_reached') : t('terminal.tabs.new')} aria-label={t('terminal.tabs.new')} onClick={() => void create()}>
        ＋
      </button>
      {showWindowCount(tabs.length, maxWindows) && (
        <span className="muted small" data-testid="terminal-tab-count">
          {tabs.length}/{maxWindows}
        </span>
      )}
      <details className="terminal-tab-help">
        <summary>{t('terminal.tabs.help_title')}</summary>
        <dl className="small">
          <dt>{t('terminal.tabs.help_switch')}</dt>
          <dd>{t('terminal.tabs.key_click')}</dd>
          <dt>{t('terminal.tabs.help_rename')}</dt>
          <dd>{t('terminal.tabs.key_double_click')}</dd>
          <dt>{t('terminal.tabs.help_close')}</dt>
          <dd>{t('terminal.tabs.key_middle_click')}</dd>
          <dt>{t('terminal.tabs.help_new')}</dt>
          <dd>＋</dd>
        </dl>
      </details>
    </div>
  );
}
