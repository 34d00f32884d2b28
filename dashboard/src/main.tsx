// Boot sequence: query cache with the dashboard's defaults, language, then
// the application under an outer error boundary.

import './fonts';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { RouterProvider } from '@tanstack/react-router';
import i18next from 'i18next';
import { errorDisplay, startEarlyAuthChecks } from './api/client';
import { createQueryClient } from './api/cachePolicy';
import { initI18n } from './i18n';
import { applyDesktopApiBase } from './shell/apiBase';
import { OuterErrorBoundary } from './shell/errors';
import { restorePersistedLanguage } from './shell/language';
import { PREFERENCES_KEY, uiStore } from './shell/preferences';
import { createAppRouter } from './shell/routes';
import { Toasts } from './shell/Toasts';
import './styles.css';

/** Two error toasts closer than this count as one moment: the page already reported the failure. */
const SAME_MOMENT_MS = 50;

/** A failed write without its own failure handler becomes an error toast, unless the page already showed one. */
function toastMutationError(error: unknown): void {
  const store = uiStore();
  if (Date.now() - store.lastErrorToastAt < SAME_MOMENT_MS) return;
  store.addToast(errorDisplay(error, i18next.t('common.error', 'Error')), 'error');
}

async function boot(): Promise<void> {
  applyDesktopApiBase();
  startEarlyAuthChecks();
  const queryClient = createQueryClient(toastMutationError);
  const root = document.getElementById('root');
  if (root === null) throw new Error('Root element #root not found — cannot mount dashboard.');
  try {
    await initI18n();
  } catch (error) {
    console.error('[i18n] initialization failed', error);
    throw error;
  }
  document.documentElement.lang = i18next.language;
  i18next.on('languageChanged', (language) => {
    document.documentElement.lang = language;
    void queryClient.invalidateQueries();
  });
  await restorePersistedLanguage();
  window.addEventListener('storage', (event) => {
    if (event.key === PREFERENCES_KEY) uiStore().reload();
  });
  const router = createAppRouter();
  createRoot(root).render(
    <StrictMode>
      <OuterErrorBoundary>
        <QueryClientProvider client={queryClient}>
          <RouterProvider router={router} />
          <Toasts />
        </QueryClientProvider>
      </OuterErrorBoundary>
    </StrictMode>,
  );
}

boot().catch((error) => console.error('[dashboard] failed to mount', error));
