// Previous and next page of a list the server pages, with the shown range.

import { useTranslation } from 'react-i18next';

export function Pager({ offset, pageSize, total, onChange }: { offset: number; pageSize: number; total: number; onChange: (offset: number) => void }) {
  const { t } = useTranslation();
  if (total <= pageSize && offset === 0) return null;
  const last = Math.min(offset + pageSize, total);
  return (
    <nav className="pager row" aria-label={t('common.pages')} data-testid="pager">
      <button type="button" disabled={offset === 0} onClick={() => onChange(Math.max(0, offset - pageSize))} data-testid="pager-previous">
        ← {t('common.previous')}
      </button>
      <span className="muted small">{t('common.range_of', { from: total === 0 ? 0 : offset + 1, to: last, total })}</span>
      <button type="button" disabled={last >= total} onClick={() => onChange(offset + pageSize)} data-testid="pager-next">
        {t('common.next')} →
      </button>
    </nav>
  );
}
