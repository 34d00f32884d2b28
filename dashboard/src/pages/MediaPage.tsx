// The media generation page: the media providers with their capabilities,
// and one form each for images, speech, video (submitted, then polled) and
// music, showing the last result of each.

import { type FormEvent, type ReactNode, useEffect, useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { useAuthenticatedImage } from '../api/useAuthenticatedImage';
import { generateMedia, getVideoTask, listMediaProviders } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { Badge, PageHeader, Tabs, readState } from '../components/ui';
import { type MediaKind, type MediaProvider, RUNNING_VIDEO_STATES, imageBody, imageSource, musicBody, providersFor, speechBody, videoBody } from '../lib/media';
import { safeLinkHref } from '../shell/Markdown';
import { uiStore } from '../shell/preferences';

const VIDEO_POLL_MS = 5_000;
const SPEECH_FORMATS = ['mp3', 'wav', 'flac', 'ogg', 'opus', 'aac'];
const KINDS: MediaKind[] = ['image', 'speech', 'video', 'music'];

interface AudioResult {
  provider?: string;
  model?: string;
  duration_ms?: number;
  url?: string;
  format?: string;
}

function ProtectedImage({ path }: { path: string }) {
  const url = useAuthenticatedImage(path);
  return url ? (
    <a href={url} target="_blank" rel="noopener noreferrer">
      <img className="thumbnail" src={url} alt="" />
    </a>
  ) : null;
}

function GeneratedImage({ image }: { image: { url?: string; data_base64?: string } }) {
  const { t } = useTranslation();
  const source = imageSource(image);
  if (source.kind === 'protected') return <ProtectedImage path={source.path} />;
  if (source.kind === 'url')
    return (
      <a href={source.url} target="_blank" rel="noopener noreferrer">
        <img className="thumbnail" src={source.url} alt="" />
      </a>
    );
  if (source.kind === 'inline') return <img className="thumbnail" src={source.src} alt="" />;
  return <p className="muted small">{t(source.kind === 'too_large' ? 'media.too_large' : 'media.unavailable')}</p>;
}

function ResultCard({ result, children }: { result: { provider?: string; model?: string; duration_ms?: number }; children: ReactNode }) {
  const { t } = useTranslation();
  return (
    <div className="card stack" data-testid="media-result">
      <strong>{t('media.result')}</strong>
      <p className="small muted">
        {result.provider}
        {result.model ? ` · ${result.model}` : ''}
        {typeof result.duration_ms === 'number' ? ` · ${(result.duration_ms / 1000).toFixed(1)}s` : ''}
      </p>
      {children}
    </div>
  );
}

function AudioView({ result }: { result: AudioResult }) {
  const { t } = useTranslation();
  const url = safeLinkHref(result.url);
  return (
    <ResultCard result={result}>
      {url && (
        <>
          <audio controls src={url} />
          <a href={url} download target="_blank" rel="noopener noreferrer">
            {t('media.download')} ({result.format})
          </a>
        </>
      )}
    </ResultCard>
  );
}

function ProviderChoice({ providers, form, onChange, kind }: { providers: MediaProvider[]; form: { provider: string; model: string }; onChange: (patch: { provider?: string; model?: string }) => void; kind: MediaKind }) {
  const { t } = useTranslation();
  const offered = providersFor(providers, kind);
  return (
    <>
      {offered.length === 0 && <p className="form-error small">{t(`media.no_provider_${kind}`)}</p>}
      <label>
        {t('media.provider')}
        <select value={form.provider} onChange={(event) => onChange({ provider: event.target.value })}>
          <option value="">{t('media.auto_detect')}</option>
          {offered.map((provider) => (
            <option key={provider.name} value={provider.name}>
              {provider.name}
            </option>
          ))}
        </select>
      </label>
      <label>
        {t('media.model')}
        <input placeholder={t('media.model_placeholder')} value={form.model} onChange={(event) => onChange({ model: event.target.value })} />
      </label>
    </>
  );
}

function useGenerate() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const run = async <T,>(kind: MediaKind, body: unknown, done: string): Promise<T | null> => {
    setBusy(true);
    try {
      const answer = (await generateMedia(kind, body)) as T;
      uiStore().addToast(t(done), 'success');
      return answer;
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('common.error')), 'error');
      return null;
    } finally {
      setBusy(false);
      // Spending views refresh after every generation call.
      for (const key of [['budget'], ['usage']]) void client.invalidateQueries({ queryKey: key });
    }
  };
  return { busy, run };
}

function ImageForm({ providers }: { providers: MediaProvider[] }) {
  const { t } = useTranslation();
  const [form, setForm] = useState({ prompt: '', provider: '', model: '', count: 1, aspect_ratio: '' });
  const [result, setResult] = useState<{ provider?: string; model?: string; revised_prompt?: string; images?: { url?: string; data_base64?: string }[] } | null>(null);
  const { busy, run } = useGenerate();
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const answer = await run<typeof result>('image', imageBody(form), 'media.image_done');
    if (answer) setResult(answer);
  };
  return (
    <form className="stack" onSubmit={(event) => void submit(event)} data-testid="media-form-image">
      <label>
        {t('media.prompt')}
        <textarea rows={3} value={form.prompt} onChange={(event) => setForm({ ...form, prompt: event.target.value })} />
      </label>
      <ProviderChoice providers={providers} kind="image" form={form} onChange={(patch) => setForm({ ...form, ...patch })} />
      <div className="form-grid">
        <label>
          {t('media.count')}
          <input type="number" min={1} max={4} value={form.count} onChange={(event) => setForm({ ...form, count: Number(event.target.value) })} />
        </label>
        <label>
          {t('media.aspect_ratio')}
          <input placeholder="1:1" value={form.aspect_ratio} onChange={(event) => setForm({ ...form, aspect_ratio: event.target.value })} />
        </label>
      </div>
      <button type="submit" className="primary" disabled={busy || form.prompt.trim() === ''}>
        {t('media.generate')}
      </button>
      {result && (
        <ResultCard result={result}>
          {result.revised_prompt && (
            <p className="small">
              {t('media.revised_prompt')}: {result.revised_prompt}
            </p>
          )}
          <div className="row wrap">
            {(result.images ?? []).map((image, index) => (
              <GeneratedImage key={index} image={image} />
            ))}
          </div>
        </ResultCard>
      )}
    </form>
  );
}

function SpeechForm({ providers }: { providers: MediaProvider[] }) {
  const { t } = useTranslation();
  const [form, setForm] = useState({ text: '', provider: '', model: '', voice: '', format: 'mp3', speed: 1 });
  const [result, setResult] = useState<AudioResult | null>(null);
  const { busy, run } = useGenerate();
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const answer = await run<AudioResult>('speech', speechBody(form), 'media.speech_done');
    if (answer) setResult(answer);
  };
  return (
    <form className="stack" onSubmit={(event) => void submit(event)} data-testid="media-form-speech">
      <label>
        {t('media.text')}
        <textarea rows={3} value={form.text} onChange={(event) => setForm({ ...form, text: event.target.value })} />
      </label>
      <ProviderChoice providers={providers} kind="speech" form={form} onChange={(patch) => setForm({ ...form, ...patch })} />
      <div className="form-grid">
        <label>
          {t('media.voice')}
          <input placeholder="e.g. alloy" value={form.voice} onChange={(event) => setForm({ ...form, voice: event.target.value })} />
        </label>
        <label>
          {t('media.format')}
          <select value={form.format} onChange={(event) => setForm({ ...form, format: event.target.value })}>
            {SPEECH_FORMATS.map((format) => (
              <option key={format} value={format}>
                {format}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t('media.speed')}
          <input type="number" min={0.25} max={4} step={0.05} value={form.speed} onChange={(event) => setForm({ ...form, speed: Number(event.target.value) })} />
        </label>
      </div>
      <button type="submit" className="primary" disabled={busy || form.text.trim() === ''}>
        {t('media.synthesize')}
      </button>
      {result && <AudioView result={result} />}
    </form>
  );
}

interface VideoTask {
  status?: string;
  error?: string;
  result?: { provider?: string; model?: string; file_url?: string; width?: number; height?: number; duration_secs?: number };
}

function VideoForm({ providers }: { providers: MediaProvider[] }) {
  const { t } = useTranslation();
  const [form, setForm] = useState({ prompt: '', provider: '', model: '' });
  const [task, setTask] = useState<{ task_id: string; provider: string } | null>(null);
  const [state, setState] = useState<VideoTask | null>(null);
  const told = useRef(new Set<string>());
  const { busy, run } = useGenerate();
  const once = (key: string, text: string, type: 'success' | 'error') => {
    if (told.current.has(key)) return;
    told.current.add(key);
    uiStore().addToast(text, type);
  };
  const running = task !== null && (state === null || RUNNING_VIDEO_STATES.includes(state.status ?? ''));
  useEffect(() => {
    if (!task || !running) return undefined;
    const poll = async () => {
      try {
        const answer = (await getVideoTask(task.task_id, task.provider)) as VideoTask;
        setState(answer);
        if (answer.status === 'completed') once(`done:${task.task_id}`, t('media.video_done'), 'success');
        if (answer.error) once(`error:${task.task_id}`, answer.error, 'error');
      } catch (failure) {
        const text = errorDisplay(failure, t('common.error'));
        once(`poll:${text}`, text, 'error');
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), VIDEO_POLL_MS);
    return () => clearInterval(timer);
  }, [task, running, t]);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const answer = await run<{ task_id?: string; provider?: string }>('video', videoBody(form), 'media.video_submitted');
    if (answer?.task_id) {
      setState(null);
      setTask({ task_id: answer.task_id, provider: answer.provider ?? form.provider });
    }
  };
  const file = safeLinkHref(state?.result?.file_url);
  return (
    <form className="stack" onSubmit={(event) => void submit(event)} data-testid="media-form-video">
      <p className="small muted">{t('media.video_async')}</p>
      <label>
        {t('media.prompt')}
        <textarea rows={3} value={form.prompt} onChange={(event) => setForm({ ...form, prompt: event.target.value })} />
      </label>
      <ProviderChoice providers={providers} kind="video" form={form} onChange={(patch) => setForm({ ...form, ...patch })} />
      <button type="submit" className="primary" disabled={busy || running || form.prompt.trim() === ''}>
        {running ? t('media.polling') : t('media.submit_video')}
      </button>
      {task && (
        <p className="small">
          {t('media.task_id')} <code>{task.task_id}</code> · {task.provider}
        </p>
      )}
      {running && <p className="small muted">{t('media.polling_hint')}</p>}
      {state?.error && <p className="form-error">{state.error}</p>}
      {state?.status === 'completed' && state.result && (
        <ResultCard result={state.result}>
          {file && <video controls src={file} />}
          <p className="small">
            {state.result.width}×{state.result.height} · {(state.result.duration_secs ?? 0).toFixed(1)}s
          </p>
          {file && (
            <a href={file} download target="_blank" rel="noopener noreferrer">
              {t('media.download')}
            </a>
          )}
        </ResultCard>
      )}
    </form>
  );
}

function MusicForm({ providers }: { providers: MediaProvider[] }) {
  const { t } = useTranslation();
  const [form, setForm] = useState({ prompt: '', lyrics: '', provider: '', model: '', instrumental: false });
  const [result, setResult] = useState<AudioResult | null>(null);
  const { busy, run } = useGenerate();
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const answer = await run<AudioResult>('music', musicBody(form), 'media.music_done');
    if (answer) setResult(answer);
  };
  return (
    <form className="stack" onSubmit={(event) => void submit(event)} data-testid="media-form-music">
      <label>
        {t('media.style_prompt')}
        <textarea rows={2} value={form.prompt} onChange={(event) => setForm({ ...form, prompt: event.target.value })} />
      </label>
      <label>
        {t('media.lyrics')}
        <textarea rows={4} placeholder={t('media.lyrics_placeholder')} value={form.lyrics} onChange={(event) => setForm({ ...form, lyrics: event.target.value })} />
      </label>
      <ProviderChoice providers={providers} kind="music" form={form} onChange={(patch) => setForm({ ...form, ...patch })} />
      <label className="row">
        <input type="checkbox" checked={form.instrumental} onChange={(event) => setForm({ ...form, instrumental: event.target.checked })} />
        {t('media.instrumental')}
      </label>
      <button type="submit" className="primary" disabled={busy || (form.prompt.trim() === '' && form.lyrics.trim() === '')}>
        {t('media.compose')}
      </button>
      {result && <AudioView result={result} />}
    </form>
  );
}

export function MediaPage() {
  const { t } = useTranslation();
  const providers = useRead(queryKeys.pageRead('/api/media/providers'), async () => (await listMediaProviders()) as unknown as MediaProvider[], 'pageList', { refetchInterval: 60_000 });
  const [tab, setTab] = useState<MediaKind>('image');
  const rows = providers.data ?? [];
  return (
    <section className="page" data-testid="media-page">
      <PageHeader title={t('nav.media')} subtitle={t('media.subtitle')} helpText={t('media.help')} onRefresh={() => void providers.refetch()} refreshing={providers.isFetching} />
      {readState(providers, t('media.load_failed')) ?? (
        <>
          {rows.length === 0 ? (
            <p className="muted">{t('media.no_providers')}</p>
          ) : (
            <ul className="cards" data-testid="media-providers">
              {rows.map((provider) => (
                <li key={provider.name} className="card">
                  <strong>{provider.name}</strong> <Badge variant={provider.configured ? 'success' : 'default'}>{t(provider.configured ? 'media.configured' : 'media.not_configured')}</Badge>
                  <p className="small">
                    {(provider.capabilities ?? []).length === 0
                      ? t('media.no_capabilities')
                      : (provider.capabilities ?? []).map((capability) => t(`media.capability.${capability}`, capability)).join(', ')}
                  </p>
                </li>
              ))}
            </ul>
          )}
          <Tabs label={t('nav.media')} active={tab} onSelect={(id) => setTab(id as MediaKind)} tabs={KINDS.map((kind) => ({ id: kind, label: t(`media.tab_${kind}`) }))} />
          <div hidden={tab !== 'image'}>
            <ImageForm providers={rows} />
          </div>
          <div hidden={tab !== 'speech'}>
            <SpeechForm providers={rows} />
          </div>
          <div hidden={tab !== 'video'}>
            <VideoForm providers={rows} />
          </div>
          <div hidden={tab !== 'music'}>
            <MusicForm providers={rows} />
          </div>
        </>
      )}
    </section>
  );
}
