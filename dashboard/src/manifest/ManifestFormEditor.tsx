// The visual editor of an agent manifest: identity, model, resources,
// capabilities and scheduling as fields; invalid fields are marked by id.

import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { type ManifestForm, PRIORITIES, PROFILES, SCHEDULE_MODES, type ScheduleMode, listFromText } from './form';

interface Props {
  form: ManifestForm;
  onChange: (form: ManifestForm) => void;
  invalid: string[];
}

function Field({ id, label, invalid, children }: { id: string; label: string; invalid: string[]; children: ReactNode }) {
  return (
    <label className={invalid.includes(id) ? 'field invalid' : 'field'} data-field-id={id}>
      <span>{label}</span>
      {children}
    </label>
  );
}

export function ManifestFormEditor({ form, onChange, invalid }: Props) {
  const { t } = useTranslation();
  const set = (patch: Partial<ManifestForm>) => onChange({ ...form, ...patch });
  const setModel = (patch: Partial<ManifestForm['model']>) => set({ model: { ...form.model, ...patch } });
  const setResources = (patch: Partial<ManifestForm['resources']>) => set({ resources: { ...form.resources, ...patch } });
  const setCapabilities = (patch: Partial<ManifestForm['capabilities']>) => set({ capabilities: { ...form.capabilities, ...patch } });
  const input = (value: string, change: (value: string) => void, testId?: string, placeholder?: string) => (
    <input value={value} placeholder={placeholder} data-testid={testId} onChange={(event) => change(event.target.value)} />
  );
  const list = (value: string[], change: (value: string[]) => void) => (
    <input value={value.join(', ')} placeholder="a, b" onChange={(event) => change(listFromText(event.target.value))} />
  );
  return (
    <div className="manifest-form" data-testid="manifest-form">
      <fieldset>
        <legend>{t('manifest.identity')}</legend>
        <Field id="name" label={t('manifest.name')} invalid={invalid}>
          {input(form.name, (name) => set({ name }), 'manifest-name')}
        </Field>
        <Field id="description" label={t('manifest.description')} invalid={invalid}>
          {input(form.description, (description) => set({ description }))}
        </Field>
        <div className="form-grid">
          <Field id="author" label={t('manifest.author')} invalid={invalid}>
            {input(form.author, (author) => set({ author }))}
          </Field>
          <Field id="version" label={t('manifest.version')} invalid={invalid}>
            {input(form.version, (version) => set({ version }))}
          </Field>
          <Field id="priority" label={t('manifest.priority')} invalid={invalid}>
            <select value={form.priority} onChange={(event) => set({ priority: event.target.value })}>
              {PRIORITIES.map((priority) => (
                <option key={priority}>{priority}</option>
              ))}
            </select>
          </Field>
          <Field id="profile" label={t('manifest.profile')} invalid={invalid}>
            <select value={form.profile} onChange={(event) => set({ profile: event.target.value })}>
              {PROFILES.map((profile) => (
                <option key={profile} value={profile}>
                  {profile || t('manifest.inherit')}
                </option>
              ))}
            </select>
          </Field>
        </div>
        <Field id="tags" label={t('manifest.tags')} invalid={invalid}>
          {list(form.tags, (tags) => set({ tags }))}
        </Field>
        <label className="row">
          <input type="checkbox" checked={form.enabled} onChange={(event) => set({ enabled: event.target.checked })} /> {t('manifest.enabled')}
        </label>
      </fieldset>
      <fieldset>
        <legend>{t('manifest.model')}</legend>
        <div className="form-grid">
          <Field id="model.provider" label={t('manifest.provider')} invalid={invalid}>
            {input(form.model.provider, (provider) => setModel({ provider }), 'manifest-provider')}
          </Field>
          <Field id="model.model" label={t('manifest.model_id')} invalid={invalid}>
            {input(form.model.model, (model) => setModel({ model }), 'manifest-model')}
          </Field>
          <Field id="model.temperature" label={t('manifest.temperature')} invalid={invalid}>
            {input(form.model.temperature, (temperature) => setModel({ temperature }), undefined, '0 – 2')}
          </Field>
          <Field id="model.max_tokens" label={t('manifest.max_tokens')} invalid={invalid}>
            {input(form.model.max_tokens, (max_tokens) => setModel({ max_tokens }), 'manifest-max-tokens')}
          </Field>
          <Field id="model.top_p" label="top_p" invalid={invalid}>
            {input(form.model.top_p, (top_p) => setModel({ top_p }), undefined, '0 – 1')}
          </Field>
          <Field id="model.base_url" label={t('manifest.base_url')} invalid={invalid}>
            {input(form.model.base_url, (base_url) => setModel({ base_url }), 'manifest-base-url')}
          </Field>
          <Field id="model.api_key_env" label={t('manifest.api_key_env')} invalid={invalid}>
            {input(form.model.api_key_env, (api_key_env) => setModel({ api_key_env }))}
          </Field>
        </div>
        <Field id="model.system_prompt" label={t('manifest.system_prompt')} invalid={invalid}>
          <textarea rows={4} value={form.model.system_prompt} onChange={(event) => setModel({ system_prompt: event.target.value })} />
        </Field>
      </fieldset>
      <fieldset>
        <legend>{t('manifest.resources')}</legend>
        <div className="form-grid">
          {(['max_cost_per_hour_usd', 'max_cost_per_day_usd', 'max_cost_per_month_usd', 'max_llm_tokens_per_hour', 'max_tool_calls_per_minute'] as const).map((key) => (
            <Field key={key} id={`resources.${key}`} label={t(`manifest.${key}`)} invalid={invalid}>
              {input(form.resources[key], (value) => setResources({ [key]: value }))}
            </Field>
          ))}
        </div>
      </fieldset>
      <fieldset>
        <legend>{t('manifest.capabilities')}</legend>
        <Field id="capabilities.tools" label={t('manifest.tools')} invalid={invalid}>
          {list(form.capabilities.tools, (tools) => setCapabilities({ tools }))}
        </Field>
        <Field id="capabilities.network" label={t('manifest.network')} invalid={invalid}>
          {list(form.capabilities.network, (network) => setCapabilities({ network }))}
        </Field>
        <Field id="skills" label={t('agents.detail.skills')} invalid={invalid}>
          {list(form.skills, (skills) => set({ skills }))}
        </Field>
        <label className="row">
          <input type="checkbox" checked={form.capabilities.radur_spawn} onChange={(event) => setCapabilities({ radur_spawn: event.target.checked })} />{' '}
          {t('manifest.radur_spawn')}
        </label>
      </fieldset>
      <fieldset>
        <legend>{t('manifest.scheduling')}</legend>
        <div className="form-grid">
          <Field id="schedule.mode" label={t('manifest.schedule_mode')} invalid={invalid}>
            <select value={form.schedule.mode} onChange={(event) => set({ schedule: { ...form.schedule, mode: event.target.value as ScheduleMode } })}>
              {SCHEDULE_MODES.map((mode) => (
                <option key={mode} value={mode}>
                  {t(`manifest.schedule_${mode}`)}
                </option>
              ))}
            </select>
          </Field>
          {form.schedule.mode === 'periodic' && (
            <Field id="schedule.cron" label={t('manifest.cron')} invalid={invalid}>
              {input(form.schedule.cron, (cron) => set({ schedule: { ...form.schedule, cron } }), undefined, '0 9 * * *')}
            </Field>
          )}
          {form.schedule.mode === 'continuous' && (
            <Field id="schedule.check_interval_secs" label={t('manifest.interval')} invalid={invalid}>
              {input(form.schedule.check_interval_secs, (check_interval_secs) => set({ schedule: { ...form.schedule, check_interval_secs } }))}
            </Field>
          )}
          <Field id="max_history_messages" label={t('manifest.max_history_messages')} invalid={invalid}>
            {input(form.max_history_messages, (max_history_messages) => set({ max_history_messages }))}
          </Field>
        </div>
      </fieldset>
      {invalid.length > 0 && (
        <p className="form-error" role="alert" data-testid="manifest-invalid">
          {t('manifest.invalid', { fields: invalid.join(', ') })}
        </p>
      )}
    </div>
  );
}
