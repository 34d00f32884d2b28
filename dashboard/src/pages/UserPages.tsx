// One user's spend caps and permission policy, and the permission simulator
// that shows what a user may do. Reached from the users page.

import { useState } from 'react';
import { useParams } from '@tanstack/react-router';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { effectivePermissions, getUserBudget, getUserPolicy, setUserBudget } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { FormFooter } from '../components/Modal';
import { PageHeader, readState } from '../components/ui';
import { uiStore } from '../shell/preferences';

export const USER_BUDGET_FIELDS = ['max_hourly_usd', 'max_daily_usd', 'max_monthly_usd', 'alert_threshold'] as const;
const BUDGET_DEFAULTS: Record<string, string> = { max_hourly_usd: '0', max_daily_usd: '0', max_monthly_usd: '0', alert_threshold: '0.8' };

/** The form's texts: the server's values, else the defaults. */
export function budgetTexts(current: Record<string, unknown>): Record<string, string> {
  return Object.fromEntries(USER_BUDGET_FIELDS.map((field) => [field, typeof current[field] === 'number' ? String(current[field]) : BUDGET_DEFAULTS[field]]));
}

/** All four caps as numbers, or the first field that is no number, negative, or (the threshold) outside (0, 1]. */
export function budgetPatch(values: Record<string, string>): { patch: Record<string, number> } | { invalid: string } {
  const patch: Record<string, number> = {};
  for (const field of USER_BUDGET_FIELDS) {
    const text = (values[field] ?? '').trim();
    const value = Number(text);
    if (text === '' || !Number.isFinite(value) || value < 0) return { invalid: field };
    if (field === 'alert_threshold' && (value <= 0 || value > 1)) return { invalid: field };
    patch[field] = value;
  }
  return { patch };
}

export function UserBudgetPage() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const { name } = useParams({ strict: false }) as { name: string };
  const key = ['userBudget', 'detail', name];
  const budget = useRead(key, () => getUserBudget(name), 'budget');
  const [edited, setEdited] = useState<Record<string, string> | null>(null);
  const values = edited ?? budgetTexts((budget.data ?? {}) as Record<string, unknown>);
  return (
    <section className="page" data-testid="user-budget-page">
      <PageHeader title={t('users.budget_title', { name })} subtitle={t('users.budget_subtitle')} />
      {readState(budget, t('common.error')) ?? (
        <form
          className="card"
          onSubmit={async (event) => {
            event.preventDefault();
            const result = budgetPatch(values);
            if ('invalid' in result) {
              uiStore().addToast(t('users.budget_invalid', { field: result.invalid }), 'error');
              return;
            }
            try {
              await setUserBudget(name, result.patch);
              uiStore().addToast(t('users.budget_saved'), 'success');
              setEdited(null);
              void client.invalidateQueries({ queryKey: key });
            } catch (error) {
              uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
            }
          }}
        >
          <div className="form-grid">
            {USER_BUDGET_FIELDS.map((field) => (
              <label key={field}>
                {t(`users.${field}`)}
                <input inputMode="decimal" value={values[field] ?? ''} onChange={(event) => setEdited({ ...values, [field]: event.target.value })} />
              </label>
            ))}
          </div>
          <FormFooter onCancel={() => setEdited(null)} submitLabel={t('common.save')} disabled={edited === null} />
        </form>
      )}
    </section>
  );
}

export function UserPolicyPage() {
  const { t } = useTranslation();
  const { name } = useParams({ strict: false }) as { name: string };
  const policy = useRead(['permissionPolicy', 'detail', name], () => getUserPolicy(name), 'pageList');
  return (
    <section className="page" data-testid="user-policy-page">
      <PageHeader title={t('users.policy_title', { name })} />
      {readState(policy, t('common.error')) ?? <pre className="raw card">{JSON.stringify(policy.data, null, 2)}</pre>}
    </section>
  );
}

export function SimulatorPage() {
  const { t } = useTranslation();
  const [typed, setTyped] = useState('');
  const [user, setUser] = useState('');
  const effective = useRead(['authz', 'effective', user], () => effectivePermissions(user), 'pageList', { enabled: user !== '' });
  return (
    <section className="page" data-testid="simulator-page">
      <PageHeader title={t('users.simulator_title')} subtitle={t('users.simulator_subtitle')} />
      <form
        className="toolbar"
        onSubmit={(event) => {
          event.preventDefault();
          setUser(typed.trim());
        }}
      >
        <input value={typed} placeholder={t('users.simulator_user')} aria-label={t('users.simulator_user')} onChange={(event) => setTyped(event.target.value)} />
        <button type="submit" className="primary" disabled={typed.trim() === ''}>
          {t('users.simulator_run')}
        </button>
      </form>
      {user !== '' && (readState(effective, t('common.error')) ?? <pre className="raw card">{JSON.stringify(effective.data, null, 2)}</pre>)}
    </section>
  );
}
