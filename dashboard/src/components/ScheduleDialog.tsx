// The one cron editor of the dashboard: presets by tab, a custom field
// editor, validation, a readable description and a time-zone choice. Pages
// give it an expression and a zone and receive both back on save.

import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  type CronDescription,
  type CronForm,
  type CronKind,
  CRON_KINDS,
  DEFAULT_CRON,
  browserZone,
  buildCron,
  cronFields,
  describeCron,
  isValidCron,
  recogniseCron,
  zoneChoices,
  zoneSuffix,
} from '../lib/cron';
import { Modal } from './Modal';

const MINUTE_CHOICES = [0, 5, 10, 15, 20, 30, 45];
const CUSTOM_CHOICES: string[][] = [
  ['*', '*/5', '*/10', '*/15', '*/30', ...Array.from({ length: 60 }, (_, i) => String(i))],
  ['*', '*/2', '*/4', '*/6', '*/12', ...Array.from({ length: 24 }, (_, i) => String(i))],
  ['*', ...Array.from({ length: 31 }, (_, i) => String(i + 1))],
  ['*', ...Array.from({ length: 12 }, (_, i) => String(i + 1))],
  ['*', ...Array.from({ length: 7 }, (_, i) => String(i)), '1-5'],
];
const CUSTOM_LABELS = ['min', 'hr', 'day', 'mon', 'wk'];
const pad = (value: number) => String(value).padStart(2, '0');

/** A description's text in the interface language. */
export function useCronText() {
  const { t } = useTranslation();
  return (description: CronDescription) => (description.key ? t(description.key, description.values ?? {}) : (description.text ?? ''));
}

export interface ScheduleDialogProps {
  isOpen: boolean;
  title: string;
  subtitle?: string;
  initialCron?: string;
  initialTz?: string | null;
  onSave: (cron: string, tz: string) => void;
  onClose: () => void;
}

export function ScheduleDialog({ isOpen, title, subtitle, initialCron = DEFAULT_CRON, initialTz, onSave, onClose }: ScheduleDialogProps) {
  const { t } = useTranslation();
  const cronText = useCronText();
  const [form, setForm] = useState<CronForm>(() => recogniseCron(initialCron));
  const [tz, setTz] = useState(initialTz || browserZone());
  useEffect(() => {
    if (isOpen) {
      setForm(recogniseCron(initialCron));
      setTz(initialTz || browserZone());
    }
  }, [isOpen, initialCron, initialTz]);
  const expr = buildCron(form);
  const valid = isValidCron(expr);
  const set = (patch: Partial<CronForm>) => setForm((current) => ({ ...current, ...patch }));
  const selectKind = (kind: CronKind) => set({ kind, expr: kind === 'custom' ? expr : form.expr });
  const timeChoice = (
    <div className="row">
      <select aria-label={t('scheduler.hour')} value={form.hour} onChange={(event) => set({ hour: Number(event.target.value) })}>
        {Array.from({ length: 24 }, (_, hour) => (
          <option key={hour} value={hour}>
            {pad(hour)}
          </option>
        ))}
      </select>
      :
      <select aria-label={t('scheduler.minute')} value={form.minute} onChange={(event) => set({ minute: Number(event.target.value) })}>
        {(MINUTE_CHOICES.includes(form.minute) ? MINUTE_CHOICES : [...MINUTE_CHOICES, form.minute].sort((a, b) => a - b)).map((minute) => (
          <option key={minute} value={minute}>
            {pad(minute)}
          </option>
        ))}
      </select>
    </div>
  );
  const fields = cronFields(form.expr);
  const setCustom = (index: number, value: string) => {
    const next = Array.from({ length: 5 }, (_, i) => fields[i] ?? '*');
    next[index] = value;
    set({ expr: next.join(' ') });
  };
  return (
    <Modal isOpen={isOpen} onClose={onClose} title={title} variant="panel-right" zIndex={80} testId="schedule-dialog">
      {subtitle && <p className="muted">{subtitle}</p>}
      <div className="row wrap" role="tablist" aria-label={title}>
        {CRON_KINDS.map((kind) => (
          <button key={kind} type="button" role="tab" aria-selected={form.kind === kind} className={form.kind === kind ? 'primary' : ''} onClick={() => selectKind(kind)}>
            {t(`scheduler.kind_${kind}`)}
          </button>
        ))}
      </div>
      <div className="stack" data-testid="schedule-editor">
        {form.kind === 'interval_min' && (
          <label className="row">
            {t('scheduler.every')}
            <input type="number" min={1} max={59} value={form.minutes} onChange={(event) => set({ minutes: Number(event.target.value) })} />
            {t('scheduler.minutes')}
          </label>
        )}
        {form.kind === 'interval_hour' && (
          <label className="row">
            {t('scheduler.every')}
            <input type="number" min={1} max={23} value={form.hours} onChange={(event) => set({ hours: Number(event.target.value) })} />
            {t('scheduler.hours')}
          </label>
        )}
        {(form.kind === 'daily' || form.kind === 'weekday') && timeChoice}
        {form.kind === 'weekly' && (
          <>
            <div className="row wrap">
              {[1, 2, 3, 4, 5, 6, 7].map((day) => (
                <button key={day} type="button" aria-pressed={form.weekday === day} className={form.weekday === day ? 'primary' : ''} onClick={() => set({ weekday: day })}>
                  {t(`scheduler.weekday_${day}`)}
                </button>
              ))}
            </div>
            {timeChoice}
          </>
        )}
        {form.kind === 'monthly' && (
          <>
            <label className="row">
              {t('scheduler.day_of_month')}
              <input type="number" min={1} max={28} value={form.day} onChange={(event) => set({ day: Number(event.target.value) })} />
            </label>
            {timeChoice}
          </>
        )}
        {form.kind === 'custom' && (
          <div className="row wrap">
            {CUSTOM_CHOICES.map((choices, index) => {
              const current = fields[index] ?? '*';
              return (
                <label key={CUSTOM_LABELS[index]}>
                  {t(`scheduler.field_${CUSTOM_LABELS[index]}`)}
                  <select value={current} onChange={(event) => setCustom(index, event.target.value)}>
                    {(choices.includes(current) ? choices : [current, ...choices]).map((choice) => (
                      <option key={choice} value={choice}>
                        {choice}
                      </option>
                    ))}
                  </select>
                </label>
              );
            })}
          </div>
        )}
      </div>
      <label>
        {t('scheduler.time_zone')}
        <select value={tz} onChange={(event) => setTz(event.target.value)} data-testid="schedule-tz">
          {zoneChoices(tz).map((zone) => (
            <option key={zone} value={zone}>
              {zone.replaceAll('_', ' ')}
            </option>
          ))}
        </select>
      </label>
      <p className={valid ? '' : 'form-error'} data-testid="schedule-preview">
        <code>{expr}</code> — {cronText(describeCron(expr))}
        {zoneSuffix(tz)}
      </p>
      <div className="row end">
        <button type="button" onClick={onClose}>
          {t('common.cancel')}
        </button>
        <button type="button" className="primary" disabled={!valid} onClick={() => onSave(expr, tz)} data-testid="schedule-save">
          {t('common.save')}
        </button>
      </div>
    </Modal>
  );
}
