// The shared building blocks of every page: header, states (error, empty,
// loading, not in this build), badge and avatar.

import { type ReactNode, type KeyboardEvent, Suspense, lazy, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorDisplay, isNotBuilt } from '../api/client';
import type { BadgeVariant } from '../lib/views';
import { Modal } from './Modal';

// The Markdown renderer is large and only help texts need it here: it loads when a help dialog opens.
const Markdown = lazy(() => import('../shell/Markdown').then((module) => ({ default: module.Markdown })));

export interface PageHeaderProps {
  icon?: ReactNode;
  title: ReactNode;
  badge?: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
  helpText?: string;
  onRefresh?: () => void;
  refreshing?: boolean;
}

export function PageHeader({ icon, title, badge, subtitle, actions, helpText, onRefresh, refreshing }: PageHeaderProps) {
  const { t } = useTranslation();
  const [help, setHelp] = useState(false);
  return (
    <header className="page-header">
      <div className="page-header-title">
        {icon && <span className="page-icon" aria-hidden>{icon}</span>}
        <div className="grow">
          <h1 className="truncate">
            {title}
            {badge !== undefined && badge !== null && <span className="page-badge">{badge}</span>}
          </h1>
          {subtitle && <p className="muted page-subtitle">{subtitle}</p>}
        </div>
      </div>
      <div className="page-actions">
        {actions}
        {helpText && (
          <button type="button" onClick={() => setHelp(true)}>
            {t('common.help')}
          </button>
        )}
        {onRefresh && (
          <button type="button" onClick={onRefresh} data-testid="page-refresh" aria-busy={refreshing === true}>
            <span className={refreshing ? 'spin' : ''} aria-hidden>
              ↻
            </span>{' '}
            {t('common.refresh')}
          </button>
        )}
      </div>
      {helpText && (
        <Modal isOpen={help} onClose={() => setHelp(false)} title={title} size="3xl">
          <Suspense fallback={<Skeleton />}>
            <Markdown text={helpText} />
          </Suspense>
        </Modal>
      )}
    </header>
  );
}

export function ErrorState({ message, onRetry }: { message: string; onRetry?: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="state state-error" role="alert" data-testid="error-state">
      <p>{message}</p>
      {onRetry && (
        <button type="button" onClick={onRetry}>
          {t('common.refresh')}
        </button>
      )}
    </div>
  );
}

export function EmptyState({ icon, title, description, action }: { icon?: ReactNode; title: ReactNode; description?: ReactNode; action?: ReactNode }) {
  return (
    <div className="state state-empty" role="status" aria-live="polite" data-testid="empty-state">
      {icon && <div className="state-icon" aria-hidden>{icon}</div>}
      <strong>{title}</strong>
      {description && <p className="muted">{description}</p>}
      {action}
    </div>
  );
}

export function InlineEmpty({ icon, text }: { icon?: ReactNode; text: ReactNode }) {
  return (
    <p className="inline-empty muted" data-testid="empty-state">
      {icon && <span aria-hidden>{icon} </span>}
      {text}
    </p>
  );
}

export function Skeleton({ kind = 'list', rows = 3 }: { kind?: 'list' | 'card'; rows?: number }) {
  return (
    <div className={`skeleton skeleton-${kind}`} aria-hidden data-testid="skeleton">
      {Array.from({ length: kind === 'card' ? 1 : rows }, (_, index) => (
        <div key={index} className="skeleton-block" />
      ))}
    </div>
  );
}

/** Shown where a read answered 501: this build does not contain the feature yet. */
export function Unavailable({ what }: { what?: ReactNode }) {
  const { t } = useTranslation();
  return (
    <div className="state state-unavailable" role="status" data-testid="feature-unavailable">
      <strong>{what ?? t('status.unavailable_title')}</strong>
      <p className="muted">{t('status.unavailable')}</p>
    </div>
  );
}

interface ReadLike {
  isPending: boolean;
  isError: boolean;
  error: unknown;
  refetch: () => unknown;
}

/**
 * The state of one read in place of its content: a skeleton while it loads,
 * the not-in-this-build note for a 501, else the error with a retry; null
 * when the content can be shown.
 */
export function readState(read: ReadLike, fallback: string, skeleton: ReactNode = <Skeleton />): ReactNode | null {
  if (read.isError) {
    if (isNotBuilt(read.error)) return <Unavailable />;
    return <ErrorState message={errorDisplay(read.error, fallback)} onRetry={() => void read.refetch()} />;
  }
  if (read.isPending) return skeleton;
  return null;
}

export function Badge({ variant = 'default', dot = false, children }: { variant?: BadgeVariant; dot?: boolean; children: ReactNode }) {
  return (
    <span className={`badge badge-${variant}`}>
      {dot && <span className="badge-dot" aria-hidden />}
      {children}
    </span>
  );
}

/** Up to two initials: the first letter of each blank-separated word, "?" for no name. */
export function initials(name: string | null | undefined): string {
  const words = (name ?? '').trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  return words
    .slice(0, 2)
    .map((word) => [...word][0].toUpperCase())
    .join('');
}

export function Avatar({ name, src, fallback, size = 'md' }: { name?: string; src?: string | null; fallback?: ReactNode; size?: 'sm' | 'md' | 'lg' | 'xl' }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [src]);
  return (
    <span className={`avatar-badge avatar-${size}`} aria-hidden>
      {src && !failed ? <img src={src} alt="" loading="lazy" onError={() => setFailed(true)} /> : (fallback ?? initials(name))}
    </span>
  );
}

/** Arrow, Home and End keys between tabs; only the active tab is in the tab order. */
export function tabKeyHandler(ids: string[], active: string, select: (id: string) => void) {
  return (event: KeyboardEvent<HTMLElement>) => {
    const index = Math.max(0, ids.indexOf(active));
    let next: number | null = null;
    if (event.key === 'ArrowRight') next = (index + 1) % ids.length;
    else if (event.key === 'ArrowLeft') next = (index - 1 + ids.length) % ids.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = ids.length - 1;
    if (next === null) return;
    event.preventDefault();
    select(ids[next]);
    const tab = event.currentTarget.querySelector<HTMLElement>(`[data-tab-id="${CSS.escape(ids[next])}"]`);
    tab?.focus();
  };
}

export function Tabs({ tabs, active, onSelect, label }: { tabs: { id: string; label: ReactNode }[]; active: string; onSelect: (id: string) => void; label: string }) {
  const ids = tabs.map((tab) => tab.id);
  const current = ids.includes(active) ? active : ids[0];
  return (
    <div className="tabs" role="tablist" aria-label={label} onKeyDown={tabKeyHandler(ids, current, onSelect)}>
      {tabs.map((tab) => (
        <button
          key={tab.id}
          type="button"
          role="tab"
          data-tab-id={tab.id}
          aria-selected={tab.id === current}
          tabIndex={tab.id === current ? 0 : -1}
          onClick={() => onSelect(tab.id)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}

/** Calls `onCreate` whenever the shell's "create" shortcut fires. */
export function useCreateShortcut(onCreate: () => void): void {
  useEffect(() => {
    window.addEventListener('corvexa:create', onCreate);
    return () => window.removeEventListener('corvexa:create', onCreate);
  }, [onCreate]);
}

/** A page's search field; it takes the shell's search shortcut. */
export function SearchField({ value, onChange, placeholder, testId, className = '' }: { value: string; onChange: (value: string) => void; placeholder: string; testId?: string; className?: string }) {
  return (
    <input
      type="search"
      className={`search ${className}`.trim()}
      data-shortcut-search
      placeholder={placeholder}
      aria-label={placeholder}
      value={value}
      onChange={(event) => onChange(event.target.value)}
      data-testid={testId}
    />
  );
}
