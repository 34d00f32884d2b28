// Filtering, sorting and grouping of the agents page's list rows.

import type { RadurSummary } from '../api/endpoints';

export type StateFilter = 'all' | 'running' | 'suspended';
export type SortKey = 'name' | 'last_active' | 'created_at';

export interface ListOptions {
  search: string;
  filter: StateFilter;
  showHands: boolean;
  sort: SortKey;
}

const stateOf = (row: RadurSummary) => (row.state ?? '').toLowerCase();
const timeOf = (value: string | undefined) => {
  const parsed = value ? Date.parse(value) : NaN;
  return Number.isNaN(parsed) ? 0 : parsed;
};

export function filterCounts(rows: RadurSummary[], showHands: boolean) {
  const visible = rows.filter((row) => showHands || !row.is_hand);
  return {
    all: visible.length,
    running: visible.filter((row) => stateOf(row) === 'running').length,
    suspended: visible.filter((row) => stateOf(row) === 'suspended').length,
  };
}

/** The visible rows: hands only when shown, state filter, search by name or id, suspended always last. */
export function visibleAgents(rows: RadurSummary[], options: ListOptions): RadurSummary[] {
  const needle = options.search.trim().toLowerCase();
  const kept = rows.filter((row) => {
    if (row.is_hand && !options.showHands) return false;
    if (options.filter !== 'all' && stateOf(row) !== options.filter) return false;
    if (needle === '') return true;
    return row.name.toLowerCase().includes(needle) || row.id.toLowerCase().includes(needle);
  });
  const byKey = (a: RadurSummary, b: RadurSummary) => {
    if (options.sort === 'last_active') return timeOf(b.last_active) - timeOf(a.last_active);
    if (options.sort === 'created_at') return timeOf(b.created_at) - timeOf(a.created_at);
    return a.name.localeCompare(b.name);
  };
  return kept.sort((a, b) => {
    const suspended = Number(stateOf(a) === 'suspended') - Number(stateOf(b) === 'suspended');
    return suspended !== 0 ? suspended : byKey(a, b);
  });
}
