// A routed page that this build does not implement yet: its title and a note.

import { useTranslation } from 'react-i18next';

export function PlaceholderPage({ labelKey }: { labelKey: string }) {
  const { t } = useTranslation();
  return (
    <section className="page" data-testid="placeholder-page">
      <h1>{t(labelKey)}</h1>
      <p className="muted">{t('status.coming_soon')}</p>
    </section>
  );
}
