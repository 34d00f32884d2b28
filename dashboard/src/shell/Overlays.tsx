// The overlays of the frame that work on every page: command palette,
// keyboard shortcuts and their cheat sheet, notification bell, offline
// banner, the brand gateway's key picker and the side panel.

import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Link, useNavigate } from '@tanstack/react-router';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay, getJson, isNotBuilt } from '../api/client';
import { type Approval, approvalTotpStatus, clearPendingOstrelKeys, decideApproval, getHealth, pendingOstrelKeys, setProviderKey } from '../api/endpoints';
import { useApprovalCount, useRead } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { Badge } from '../components/ui';
import { Modal, type ModalSize } from '../components/Modal';
import { safeStorage } from '../lib/format';
import { riskOf } from '../lib/views';
import { uiStore } from './preferences';
import { useDismiss } from './useDismiss';
import { CHORD_TABLE, DESKTOP_NAVIGATE_EVENT, PALETTE_ENTRIES, ShortcutReader, desktopNavigationTarget, filterPalette, ignoresShortcuts } from './shortcuts';

export const PALETTE_EVENT = 'corvexa:palette';
const CREATE_EVENT = 'corvexa:create';

export function CommandPalette({ onShowShortcuts }: { onShowShortcuts: () => void }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState('');
  const [selected, setSelected] = useState(0);
  const list = useRef<HTMLUListElement | null>(null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
        event.preventDefault();
        setOpen((current) => !current);
      }
    };
    const onOpen = () => setOpen(true);
    window.addEventListener('keydown', onKey);
    window.addEventListener(PALETTE_EVENT, onOpen);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener(PALETTE_EVENT, onOpen);
    };
  }, []);

  const groups = useMemo(() => filterPalette(PALETTE_ENTRIES, typed, (key) => t(key)), [typed, t]);
  const flat = groups.flatMap((group) => group.entries);
  const close = () => {
    setOpen(false);
    setTyped('');
    setSelected(0);
  };
  const run = (index: number) => {
    const chosen = flat[index];
    if (!chosen) return;
    close();
    void navigate({ to: chosen.to });
  };
  const move = (delta: number) => {
    const next = Math.max(0, Math.min(flat.length - 1, selected + delta));
    setSelected(next);
    list.current?.querySelectorAll<HTMLElement>('[role="option"]')[next]?.scrollIntoView({ block: 'nearest' });
  };
  let index = -1;
  return (
    <Modal isOpen={open} onClose={close} hideCloseButton size="lg" testId="command-palette" title={t('command_palette.title')}>
      <input
        autoFocus
        className="search palette-input"
        placeholder={t('command_palette.search_placeholder')}
        aria-label={t('command_palette.search_placeholder')}
        data-testid="command-palette-input"
        value={typed}
        onChange={(event) => {
          setTyped(event.target.value);
          setSelected(0);
        }}
        onKeyDown={(event) => {
          if (event.key === 'ArrowDown') {
            event.preventDefault();
            move(1);
          } else if (event.key === 'ArrowUp') {
            event.preventDefault();
            move(-1);
          } else if (event.key === 'Enter') {
            event.preventDefault();
            run(selected);
          }
        }}
      />
      <ul className="palette" role="listbox" ref={list} aria-label={t('command_palette.title')}>
        {groups.map((group) => (
          <li key={group.category}>
            <div className="nav-heading">{group.category}</div>
            <ul className="list">
              {group.entries.map((candidate) => {
                index += 1;
                const mine = index;
                return (
                  <li
                    key={candidate.id}
                    role="option"
                    aria-selected={mine === selected}
                    className={mine === selected ? 'palette-item selected' : 'palette-item'}
                    data-testid="command-palette-entry"
                    data-entry-id={candidate.id}
                    onMouseEnter={() => setSelected(mine)}
                    onClick={() => run(mine)}
                  >
                    {t(candidate.labelKey)}
                  </li>
                );
              })}
            </ul>
          </li>
        ))}
        {flat.length === 0 && <li className="muted">{t('common.no_data')}</li>}
      </ul>
      <div className="row small muted palette-footer">
        <span>↑↓ {t('command_palette.navigate')}</span>
        <span>↵ {t('command_palette.open')}</span>
        <span>Esc {t('command_palette.close')}</span>
        <button
          type="button"
          className="link-button"
          onClick={() => {
            close();
            onShowShortcuts();
          }}
        >
          {t('command_palette.all_shortcuts')}
        </button>
      </div>
    </Modal>
  );
}

export function CheatSheet({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const general: [string, string][] = [
    ['⌘ K', 'shortcuts_help.general.palette'],
    ['/', 'shortcuts_help.general.search'],
    ['n', 'shortcuts_help.general.create'],
    ['?', 'shortcuts_help.general.help'],
    ['Esc', 'shortcuts_help.general.close'],
  ];
  return (
    <Modal isOpen={open} onClose={onClose} title={t('shortcuts_help.title')} size="lg" testId="shortcuts-help">
      <h3>{t('shortcuts_help.general_title')}</h3>
      <dl className="shortcuts">
        {general.map(([keys, label]) => (
          <div key={keys}>
            <dt>
              <kbd>{keys}</kbd>
            </dt>
            <dd>{t(label)}</dd>
          </div>
        ))}
      </dl>
      <h3>
        {t('shortcuts_help.nav_title_before')} <kbd>g</kbd> {t('shortcuts_help.nav_title_after')}
      </h3>
      <dl className="shortcuts">
        {Object.entries(CHORD_TABLE).map(([letter, to]) => (
          <div key={letter}>
            <dt>
              <kbd>{letter}</kbd>
            </dt>
            <dd>{t(`nav.${to.slice(1)}`)}</dd>
          </div>
        ))}
      </dl>
    </Modal>
  );
}

/** The window-wide single keys and "g" chords; the cheat sheet they open. */
export function Shortcuts() {
  const navigate = useNavigate();
  const [help, setHelp] = useState(false);
  const reader = useRef(new ShortcutReader());
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (ignoresShortcuts(event) || event.defaultPrevented) return;
      const action = reader.current.read(event.key);
      if (action.kind === 'navigate') void navigate({ to: action.to });
      else if (action.kind === 'cheatSheet') setHelp(true);
      else if (action.kind === 'create') window.dispatchEvent(new Event(CREATE_EVENT));
      else if (action.kind === 'focusSearch') {
        const field = document.querySelector<HTMLElement>('[data-shortcut-search]');
        if (field) {
          event.preventDefault();
          field.focus();
        }
      }
    };
    const onDesktop = (event: Event) => {
      const to = desktopNavigationTarget((event as CustomEvent).detail);
      if (to) void navigate({ to });
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener(DESKTOP_NAVIGATE_EVENT, onDesktop);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener(DESKTOP_NAVIGATE_EVENT, onDesktop);
    };
  }, [navigate]);
  return (
    <>
      <CommandPalette onShowShortcuts={() => setHelp(true)} />
      <CheatSheet open={help} onClose={() => setHelp(false)} />
    </>
  );
}

const BELL_POLL_MS = 5_000;
const BELL_APPROVALS = 10;

/** The bell's number: pending approvals, skill candidates and channel identities. */
export function bellCount(approvals: number | undefined, skills: unknown, identities: unknown): number {
  const candidates = (skills as { candidates?: unknown[] } | undefined)?.candidates;
  const pending = Array.isArray(identities) ? identities : ((identities as { identities?: unknown[] } | undefined)?.identities ?? []);
  return (
    (approvals ?? 0) +
    (Array.isArray(candidates) ? candidates.length : 0) +
    pending.filter((entry) => (entry as { status?: string } | null)?.status === 'pending').length
  );
}

export function NotificationBell() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const client = useQueryClient();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const menu = useRef<HTMLDivElement | null>(null);
  const count = useApprovalCount({ refetchInterval: BELL_POLL_MS });
  const skills = useRead(['skills', 'pending', 'list', null], () => getJson('/api/skills/pending'), 'approvalCount', { refetchInterval: BELL_POLL_MS });
  const identities = useRead(['pending-identities', 'list'], () => getJson('/api/users/pending-identities'), 'approvalCount', {
    refetchInterval: BELL_POLL_MS,
  });
  const approvals = useRead(queryKeys.approvals.lists(), async () => (await getJson<{ approvals?: Approval[] }>('/api/approvals')).approvals ?? [], 'approvalList', {
    enabled: open,
  });
  const totp = useRead(['totp', 'status'], approvalTotpStatus, 'pageList', { enabled: open, staleTime: 60_000 });
  const total = bellCount(count.data, skills.data, identities.data);
  const pending = (approvals.data ?? []).filter((approval) => approval.status === undefined || approval.status === 'pending').slice(0, BELL_APPROVALS);
  const enforced = !(totp.data && (totp.data as { enforced?: boolean }).enforced === false);
  const skillCount = ((skills.data as { candidates?: unknown[] } | undefined)?.candidates ?? []).length;
  const identityCount = bellCount(0, undefined, identities.data);

  const closeMenu = useCallback(() => setOpen(false), []);
  useDismiss(open, menu, closeMenu);

  const decide = async (approval: Approval, approve: boolean) => {
    if (busy === approval.id) return;
    if (approve && enforced) {
      setOpen(false);
      void navigate({ to: '/approvals' });
      uiStore().addToast(t('approvals.totpRequired'), 'info');
      return;
    }
    setBusy(approval.id);
    try {
      await decideApproval(approval.id, approve);
      uiStore().addToast(t(approve ? 'approvals.approvedToast' : 'approvals.rejectedToast'), 'success');
    } catch {
      uiStore().addToast(t('approvals.action_failed'), 'error');
    } finally {
      setBusy(null);
      void client.invalidateQueries({ queryKey: queryKeys.approvals.all });
    }
  };

  const label = total > 0 ? `${t('approvals.notifications')} (${total})` : t('approvals.notifications');
  return (
    <div className="user-menu" ref={menu}>
      <button
        type="button"
        className="bell"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={label}
        data-testid="notification-bell"
        onClick={() => setOpen(!open)}
        onKeyDown={(event) => {
          if (['ArrowDown', 'ArrowUp'].includes(event.key)) {
            event.preventDefault();
            setOpen(true);
          }
        }}
      >
        <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden>
          <path d="M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9" />
          <path d="M10.3 21a1.94 1.94 0 0 0 3.4 0" />
        </svg>
        {count.isError && !isNotBuilt(count.error) ? (
          <span className="bell-dot" title={t('approvals.connection_error')} />
        ) : (
          total > 0 && (
            <span className="bell-count" data-testid="notification-count">
              {total}
            </span>
          )
        )}
      </button>
      {open && (
        <div className="menu bell-menu" role="menu" data-testid="notification-menu">
          <div className="row">
            <strong className="grow">{t('approvals.pending_review')}</strong>
            {pending.length > 0 && (
              <Link to="/approvals" onClick={() => setOpen(false)}>
                {t('overview.view_all')}
              </Link>
            )}
          </div>
          {pending.length === 0 ? (
            <p className="muted small">{t('approvals.queue_clear_desc')}</p>
          ) : (
            pending.map((approval) => (
              <div key={approval.id} className="bell-item" role="menuitem">
                <div className="row">
                  <code className="grow">{approval.tool_name}</code>
                  <Badge variant={riskOf(approval.risk_level) === 'high' ? 'error' : riskOf(approval.risk_level) === 'medium' ? 'warning' : 'success'}>
                    {t(`approvals.risk.${riskOf(approval.risk_level)}`)}
                  </Badge>
                </div>
                <p className="small">{approval.action_summary ?? approval.description}</p>
                <div className="row">
                  <Link to="/chat" search={{ radurId: approval.radur_id } as never} onClick={() => setOpen(false)} className="grow small">
                    {t('approvals.goToRadur')}
                  </Link>
                  <button type="button" disabled={busy === approval.id} onClick={() => void decide(approval, true)}>
                    {t('approvals.approve')}
                  </button>
                  <button type="button" className="danger" disabled={busy === approval.id} onClick={() => void decide(approval, false)}>
                    {t('approvals.deny')}
                  </button>
                </div>
              </div>
            ))
          )}
          {skillCount > 0 && (
            <Link to="/skills" onClick={() => setOpen(false)}>
              {t('approvals.skill_candidates_pending', { n: skillCount })}
            </Link>
          )}
          {identityCount > 0 && (
            <Link to="/users" onClick={() => setOpen(false)}>
              {t('approvals.channel_identities_pending', { n: identityCount })}
            </Link>
          )}
        </div>
      )}
    </div>
  );
}

const LIVENESS_POLL_MS = 30_000;

export function OfflineBanner() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const health = useRead(['runtime', 'health', 'liveness'], getHealth, 'runtime', { refetchInterval: LIVENESS_POLL_MS });
  if (!health.isError || isNotBuilt(health.error)) return null;
  return (
    <div className="offline-banner" role="alert" data-testid="offline-banner">
      <span>{t('offline_banner.label')}</span>
      <button
        type="button"
        disabled={health.isFetching}
        onClick={() =>
          void health.refetch().then((result) => {
            if (!result.isError) void client.invalidateQueries({ queryKey: ['runtime'] });
          })
        }
      >
        {t('offline_banner.retry')}
      </button>
    </div>
  );
}

export const KEY_PICKER_DISMISSED = 'ostrel-key-picker-dismissed';
export const KEY_PICKER_OPEN_EVENT = 'ostrel-key-picker-open';

interface PendingKey {
  name: string;
  masked?: string;
  key?: string;
  value?: string;
}

export function KeyPicker() {
  const { t } = useTranslation();
  const [dismissed, setDismissed] = useState(() => safeStorage.get(KEY_PICKER_DISMISSED) === '1');
  const [error, setError] = useState('');
  useEffect(() => {
    const reopen = () => {
      window.localStorage.removeItem(KEY_PICKER_DISMISSED);
      setDismissed(false);
    };
    window.addEventListener(KEY_PICKER_OPEN_EVENT, reopen);
    return () => window.removeEventListener(KEY_PICKER_OPEN_EVENT, reopen);
  }, []);
  const keys = useRead(['ostrelPendingKeys', 'list'], pendingOstrelKeys, 'approvalCount', { enabled: !dismissed, refetchInterval: 1_000 });
  const list = ((keys.data as { keys?: PendingKey[] } | undefined)?.keys ?? []) as PendingKey[];
  const dismiss = () => {
    safeStorage.set(KEY_PICKER_DISMISSED, '1');
    setDismissed(true);
  };
  const use = async (key: PendingKey) => {
    try {
      await setProviderKey('ostrel', key.key ?? key.value ?? '');
      await clearPendingOstrelKeys();
      uiStore().addToast(t('providers.ostrel_connected'), 'success');
      dismiss();
    } catch (failure) {
      const text = errorDisplay(failure, t('common.error'));
      setError(text);
      uiStore().addToast(text, 'error');
    }
  };
  return (
    <Modal isOpen={!dismissed && list.length > 0} onClose={dismiss} title={t('providers.ostrel_pick_title')} testId="key-picker">
      <p>{t('providers.ostrel_pick_help')}</p>
      <ul className="list">
        {list.map((key) => (
          <li key={key.name} className="list-row">
            <strong className="grow">{key.name}</strong>
            <code>{key.masked}</code>
            <button type="button" className="primary" onClick={() => void use(key)}>
              {t('providers.ostrel_pick_use')}
            </button>
          </li>
        ))}
      </ul>
      {error && <p className="form-error">{error}</p>}
      <div className="row end">
        <button type="button" onClick={dismiss}>
          {t('providers.ostrel_pick_skip')}
        </button>
      </div>
    </Modal>
  );
}

export const PANEL_WIDTHS: Record<string, number> = { sm: 360, md: 480, lg: 640, xl: 720, '2xl': 800, '3xl': 960, '4xl': 1_100, '5xl': 1_280 };

/** The right-hand panel pages open for details and forms; full screen on narrow screens. */
export function SidePanel({ isOpen, onClose, title, size = 'md', hideCloseButton, children }: { isOpen: boolean; onClose: () => void; title?: ReactNode; size?: ModalSize; hideCloseButton?: boolean; children: ReactNode }) {
  return (
    <Modal isOpen={isOpen} onClose={onClose} title={title} size={size} hideCloseButton={hideCloseButton} variant="panel-right" testId="side-panel">
      {children}
    </Modal>
  );
}
