// Pages that show one daemon list: the records of the page's main read as a
// table, a page of rows at a time. A read the daemon answers with 501 shows
// that the feature is not in this build, and is not polled.

import { type ReactNode, useMemo, useState } from 'react';
import { useRouterState } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';
import { getJson } from '../api/client';
import { useRead } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { Badge, EmptyState, PageHeader, readState } from '../components/ui';
import { formatDateTime } from '../lib/format';
import { Pager } from './Pager';

export const LIST_PAGE_ROWS = 50;
/** Columns shown when a page names none: the first scalar fields of the first record. */
const MAX_COLUMNS = 6;
/** Characters of one cell; longer values are cut. */
const MAX_CELL = 160;

export type Row = Record<string, unknown>;

/** The records of a list answer: the array itself, the named field, else the first array member. */
export function rowsOf(body: unknown, field?: string): Row[] {
  if (Array.isArray(body)) return body.filter((item): item is Row => typeof item === 'object' && item !== null);
  if (typeof body !== 'object' || body === null) return [];
  const record = body as Record<string, unknown>;
  const chosen = field !== undefined ? record[field] : Object.values(record).find(Array.isArray);
  return Array.isArray(chosen) ? chosen.filter((item): item is Row => typeof item === 'object' && item !== null) : [];
}

export function columnsOf(rows: Row[], preferred?: string[]): string[] {
  if (preferred) return preferred;
  const first = rows[0] ?? {};
  return Object.keys(first)
    .filter((key) => ['string', 'number', 'boolean'].includes(typeof first[key]))
    .slice(0, MAX_COLUMNS);
}

export function cellText(value: unknown): string {
  if (value === null || value === undefined || value === '') return '—';
  if (typeof value === 'string') {
    if (/^\d{4}-\d{2}-\d{2}T/.test(value)) return formatDateTime(value);
    return value.length > MAX_CELL ? `${value.slice(0, MAX_CELL)}…` : value;
  }
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  const text = JSON.stringify(value);
  return text.length > MAX_CELL ? `${text.slice(0, MAX_CELL)}…` : text;
}

export interface ListPageSpec {
  testId: string;
  titleKey: string;
  subtitleKey?: string;
  /** The page's main read. */
  api: string;
  field?: string;
  columns?: string[];
  /** Sends `limit` and `offset` so the server returns one page. */
  paged?: boolean;
  emptyKey?: string;
}

export function ListTable({ rows, columns }: { rows: Row[]; columns: string[] }) {
  const { t } = useTranslation();
  return (
    <div className="table-wrap">
      <table className="table" data-testid="list-table">
        <thead>
          <tr>
            {columns.map((column) => (
              <th key={column}>{t(`fields.${column}`, column)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((row, index) => (
            <tr key={String(row.id ?? row.name ?? index)} data-testid="list-row">
              {columns.map((column) => (
                <td key={column}>{cellText(row[column])}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function ListPage({ spec, children }: { spec: ListPageSpec; children?: ReactNode }) {
  const { t } = useTranslation();
  const [offset, setOffset] = useState(0);
  const path = spec.paged ? `${spec.api}${spec.api.includes('?') ? '&' : '?'}limit=${LIST_PAGE_ROWS}&offset=${offset}` : spec.api;
  const read = useRead(queryKeys.pageRead(path), () => getJson(path), 'pageList');
  const all = useMemo(() => rowsOf(read.data, spec.field), [read.data, spec.field]);
  const total = spec.paged ? Number((read.data as { total?: unknown } | undefined)?.total ?? offset + all.length) : all.length;
  // Unpaged lists are cut into pages here so that a long answer is never drawn whole.
  const rows = spec.paged ? all : all.slice(offset, offset + LIST_PAGE_ROWS);
  const state = readState(read, t('common.error'));
  return (
    <section className="page" data-testid={spec.testId}>
      <PageHeader
        title={t(spec.titleKey)}
        subtitle={spec.subtitleKey ? t(spec.subtitleKey) : undefined}
        badge={read.data !== undefined ? <Badge>{total}</Badge> : undefined}
        onRefresh={() => void read.refetch()}
        refreshing={read.isFetching}
      />
      {children}
      {state ??
        (rows.length === 0 ? (
          <EmptyState title={t(spec.emptyKey ?? 'common.no_data')} />
        ) : (
          <ListTable rows={rows} columns={columnsOf(rows, spec.columns)} />
        ))}
      {read.data !== undefined && <Pager offset={offset} pageSize={LIST_PAGE_ROWS} total={total} onChange={setOffset} />}
    </section>
  );
}

/** The pages that are one list each: route, title and main read. */
export const LIST_PAGES: Record<string, ListPageSpec> = {
  '/skills': { testId: 'skills-page', titleKey: 'nav.skills', subtitleKey: 'pages.skills_subtitle', api: '/api/skills', field: 'skills' },
  '/hands': { testId: 'hands-page', titleKey: 'nav.hands', subtitleKey: 'pages.hands_subtitle', api: '/api/hands', field: 'hands' },
  '/plugins': { testId: 'plugins-page', titleKey: 'nav.plugins', subtitleKey: 'pages.plugins_subtitle', api: '/api/plugins', field: 'plugins' },
  '/channels': { testId: 'channels-page', titleKey: 'nav.channels', subtitleKey: 'pages.channels_subtitle', api: '/api/channels', field: 'channels' },
  '/comms': { testId: 'comms-page', titleKey: 'nav.comms', subtitleKey: 'pages.comms_subtitle', api: '/api/comms/topology', field: 'nodes' },
  '/network': { testId: 'network-page', titleKey: 'nav.network', subtitleKey: 'pages.network_subtitle', api: '/api/peers', field: 'peers' },
  '/a2a': { testId: 'a2a-page', titleKey: 'nav.a2a', subtitleKey: 'pages.a2a_subtitle', api: '/api/a2a/agents', field: 'agents' },
};

/** The list page of the current route. */
export function ListRoutePage() {
  const path = useRouterState({ select: (state) => state.location.pathname });
  const spec = LIST_PAGES[path];
  return spec ? <ListPage key={path} spec={spec} /> : null;
}
