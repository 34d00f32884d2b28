// The models page: the model catalogue with its providers, context windows
// and prices, filtered by provider and text, a page of rows at a time.

import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { listModels } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { Badge, EmptyState, PageHeader, SearchField, readState } from '../components/ui';
import { formatCompact } from '../lib/format';
import { Pager } from './Pager';

export const MODEL_PAGE_ROWS = 50;

export interface ModelRow {
  id: string;
  provider: string;
  display_name?: string;
  context_window?: number;
  input_cost_per_m?: number;
  output_cost_per_m?: number;
  available?: boolean;
  supports_tools?: boolean;
  supports_vision?: boolean;
  tier?: string;
}

export function filterModels(rows: ModelRow[], provider: string, search: string): ModelRow[] {
  const needle = search.trim().toLowerCase();
  return rows.filter(
    (row) =>
      (provider === '' || row.provider === provider) &&
      (needle === '' || `${row.id} ${row.display_name ?? ''}`.toLowerCase().includes(needle)),
  );
}

export function ModelsPage() {
  const { t } = useTranslation();
  const [provider, setProvider] = useState('');
  const [search, setSearch] = useState('');
  const [offset, setOffset] = useState(0);
  const models = useRead(queryKeys.models.list(), async () => ((await listModels()) as { models?: ModelRow[] }).models ?? [], 'models');
  const rows = models.data ?? [];
  const providers = useMemo(() => [...new Set(rows.map((row) => row.provider))].sort(), [rows]);
  const shown = filterModels(rows, provider, search);
  const page = shown.slice(offset, offset + MODEL_PAGE_ROWS);
  const state = readState(models, t('common.error'));
  const price = (value: number | undefined) => (typeof value === 'number' ? `$${value.toFixed(2)}` : '—');
  return (
    <section className="page" data-testid="models-page">
      <PageHeader
        title={t('nav.models')}
        subtitle={t('models.subtitle')}
        badge={models.data && <Badge>{rows.length}</Badge>}
        onRefresh={() => void models.refetch()}
        refreshing={models.isFetching}
      />
      {rows.length > 0 && (
        <div className="toolbar">
          <SearchField placeholder={t('models.search')} value={search} onChange={(value) => {
              setSearch(value);
              setOffset(0);
            }} />
          <select
            aria-label={t('models.provider')}
            value={provider}
            onChange={(event) => {
              setProvider(event.target.value);
              setOffset(0);
            }}
          >
            <option value="">{t('models.all_providers')}</option>
            {providers.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        </div>
      )}
      {state ??
        (page.length === 0 ? (
          <EmptyState title={t('models.empty')} />
        ) : (
          <div className="table-wrap">
            <table className="table" data-testid="model-table">
              <thead>
                <tr>
                  <th>{t('models.col_model')}</th>
                  <th>{t('models.provider')}</th>
                  <th>{t('models.col_context')}</th>
                  <th>{t('models.col_input')}</th>
                  <th>{t('models.col_output')}</th>
                  <th>{t('models.col_features')}</th>
                </tr>
              </thead>
              <tbody>
                {page.map((row) => (
                  <tr key={`${row.provider}/${row.id}`}>
                    <td>
                      <strong>{row.display_name ?? row.id}</strong> <code className="small muted">{row.id}</code>
                    </td>
                    <td>{row.provider}</td>
                    <td>{row.context_window ? formatCompact(row.context_window) : '—'}</td>
                    <td>{price(row.input_cost_per_m)}</td>
                    <td>{price(row.output_cost_per_m)}</td>
                    <td>
                      {row.supports_tools && <Badge>{t('models.tools')}</Badge>}
                      {row.supports_vision && <Badge>{t('models.vision')}</Badge>}
                      {row.available === false && <Badge variant="warning">{t('models.unavailable')}</Badge>}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        ))}
      <Pager offset={offset} pageSize={MODEL_PAGE_ROWS} total={shown.length} onChange={setOffset} />
    </section>
  );
}
