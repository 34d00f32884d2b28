// Requests and results of the media generation page: bodies with their
// bounds, the providers a form may offer, and how a generated image is
// shown.

import { safeLinkHref } from '../shell/Markdown';

export type MediaKind = 'image' | 'speech' | 'video' | 'music';

export const CAPABILITY_OF: Record<MediaKind, string> = {
  image: 'image_generation',
  speech: 'text_to_speech',
  video: 'video_generation',
  music: 'music_generation',
};

/** Inline image data larger than this is not drawn. */
export const MAX_INLINE_IMAGE_CHARS = 2_097_152;
export const RUNNING_VIDEO_STATES = ['submitted', 'pending', 'queued', 'processing'];

export interface MediaProvider {
  name: string;
  configured?: boolean;
  capabilities?: string[];
}

/** Configured providers that can do this kind of generation. */
export const providersFor = (providers: MediaProvider[], kind: MediaKind) =>
  providers.filter((provider) => provider.configured && (provider.capabilities ?? []).includes(CAPABILITY_OF[kind]));

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

/** The common fields: blank ones are left out. */
function optional(fields: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(fields).filter(([, value]) => value.trim() !== '').map(([key, value]) => [key, value.trim()]));
}

export function imageBody(form: { prompt: string; provider: string; model: string; count: number; aspect_ratio: string }) {
  return { ...optional({ prompt: form.prompt, provider: form.provider, model: form.model, aspect_ratio: form.aspect_ratio }), count: clamp(Math.round(form.count) || 1, 1, 4) };
}

export function speechBody(form: { text: string; provider: string; model: string; voice: string; format: string; speed: number }) {
  return { ...optional({ text: form.text, provider: form.provider, model: form.model, voice: form.voice, format: form.format }), speed: clamp(Number.isFinite(form.speed) ? form.speed : 1, 0.25, 4) };
}

export function videoBody(form: { prompt: string; provider: string; model: string }) {
  return optional(form);
}

export function musicBody(form: { prompt: string; lyrics: string; provider: string; model: string; instrumental: boolean }) {
  return { ...optional({ prompt: form.prompt, lyrics: form.lyrics, provider: form.provider, model: form.model }), instrumental: form.instrumental };
}

const PROTECTED_PATH = /^\/api\/(uploads\/[\w-]+|media\/artifacts\/[\w-]+|agents\/[^/]+\/avatar|users\/me\/avatar)$/;

export type ImageSource = { kind: 'protected'; path: string } | { kind: 'url'; url: string } | { kind: 'inline'; src: string } | { kind: 'too_large' } | { kind: 'unavailable' };

/** How one generated image is drawn. */
export function imageSource(image: { url?: string | null; data_base64?: string | null }): ImageSource {
  const url = (image.url ?? '').trim();
  const path = url.split(/[?#]/, 1)[0];
  if (url && PROTECTED_PATH.test(path)) return { kind: 'protected', path };
  if (url && safeLinkHref(url)) return { kind: 'url', url };
  const data = (image.data_base64 ?? '').trim();
  if (data) return data.length > MAX_INLINE_IMAGE_CHARS ? { kind: 'too_large' } : { kind: 'inline', src: `data:image/png;base64,${data}` };
  return { kind: 'unavailable' };
}
