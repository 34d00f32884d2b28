import { QueryClientProvider } from '@tanstack/react-query';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../api/cachePolicy';
import en from '../i18n/locales/en';
import type { UserRecord } from '../lib/users';
import { uiStore } from '../shell/preferences';
import { UserDialog } from './UsersPage';

beforeAll(async () => {
  await i18next.use(initReactI18next).init({ resources: { en: { translation: en } }, lng: 'en' });
});
beforeEach(() => {
  URL.createObjectURL = vi.fn(() => 'blob:avatar');
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

interface Sent {
  method: string;
  path: string;
  body: unknown;
  contentType: string | null;
}

/** A daemon whose signed-in user is `me`; its avatar bytes are served while it has one. */
function daemon(me: Record<string, unknown>) {
  const sent: Sent[] = [];
  const state = { ...me };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const method = init.method ?? 'GET';
      const path = String(url);
      sent.push({ method, path, body: init.body, contentType: new Headers(init.headers).get('Content-Type') });
      if (path === '/api/authz/whoami') return new Response(JSON.stringify(state));
      if (path === '/api/users/me/avatar') return state.has_avatar ? new Response(new Blob(['png'], { type: 'image/png' })) : new Response('{}', { status: 404 });
      if (path.endsWith('/avatar') && method === 'POST') state.has_avatar = true;
      if (path.endsWith('/avatar') && method === 'DELETE') state.has_avatar = false;
      if (path.endsWith('/identity')) state.emoji = JSON.parse(String(init.body)).emoji;
      return new Response('{"status":"ok"}');
    }),
  );
  return sent;
}

function openDialog(user: UserRecord) {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <UserDialog user={user} onClose={() => {}} />
    </QueryClientProvider>,
  );
}

const lastToast = () => uiStore().getState().toasts.at(-1);
const pick = (file: File) => fireEvent.change(screen.getByTestId('user-avatar-file'), { target: { files: [file] } });

describe('owner appearance in the user dialog', () => {
  it.each([
    ['another user', { name: 'owner', role: 'owner' }, { name: 'bob', role: 'user' }],
    ['an admin editing themself', { name: 'ada', role: 'admin' }, { name: 'ada', role: 'admin' }],
  ])('is not offered for %s', async (_name, me, user) => {
    const sent = daemon(me);
    openDialog(user);
    await waitFor(() => expect(sent.some((request) => request.path === '/api/authz/whoami')).toBe(true));
    await screen.findByTestId('user-dialog');
    expect(screen.queryByTestId('user-appearance')).toBeNull();
  });

  it('uploads an image as raw bytes, shows it from the caller\'s own avatar path, and removes it', async () => {
    const sent = daemon({ name: 'owner', role: 'owner', emoji: null, has_avatar: false });
    openDialog({ name: 'owner', role: 'owner' });
    await screen.findByTestId('user-appearance');
    expect(screen.getByTestId('user-avatar').dataset.shown).toBe('false');
    const image = new File(['png-bytes'], 'me.png', { type: 'image/png' });
    pick(image);
    await waitFor(() => expect(screen.getByTestId('user-avatar').dataset.shown).toBe('true'));
    const upload = sent.find((request) => request.method === 'POST')!;
    expect(upload).toMatchObject({ path: '/api/users/owner/avatar', contentType: 'application/octet-stream', body: image });
    expect(lastToast()).toMatchObject({ type: 'success', message: 'Avatar updated' });
    fireEvent.click(screen.getByTestId('user-avatar-remove'));
    await waitFor(() => expect(screen.getByTestId('user-avatar').dataset.shown).toBe('false'));
    expect(sent.some((request) => request.method === 'DELETE' && request.path === '/api/users/owner/avatar')).toBe(true);
    // The image is never asked for again once it is gone (the daemon would answer 404).
    const reads = sent.filter((request) => request.path === '/api/users/me/avatar');
    expect(reads.length).toBe(1);
    expect(screen.queryByTestId('user-avatar-remove')).toBeNull();
  });

  it('refuses a file of another type or over the limit without sending it', async () => {
    const sent = daemon({ name: 'owner', role: 'owner', has_avatar: false });
    openDialog({ name: 'owner', role: 'owner' });
    await screen.findByTestId('user-appearance');
    pick(new File(['<svg/>'], 'x.svg', { type: 'image/svg+xml' }));
    expect(lastToast()).toMatchObject({ type: 'error', message: 'Only PNG, JPEG, GIF or WebP images can be an avatar.' });
    const big = new File([new Uint8Array(2_097_153)], 'big.png', { type: 'image/png' });
    pick(big);
    expect(lastToast()?.message).toBe('The image is 2.1 MB; an avatar may be at most 2 MB.');
    expect(sent.filter((request) => request.method !== 'GET')).toEqual([]);
  });

  it('sends the emoji on Enter only when it changed, and offers no avatar upload to a user named "me"', async () => {
    const sent = daemon({ name: 'me', role: 'owner', emoji: '🦊', has_avatar: false });
    openDialog({ name: 'me', role: 'owner' });
    const field = (await screen.findByTestId('user-emoji')) as HTMLInputElement;
    expect(screen.queryByTestId('user-avatar-upload')).toBeNull();
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.change(field, { target: { value: ' 🐻 ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(lastToast()?.message).toBe('Emoji saved'));
    const patches = sent.filter((request) => request.method === 'PATCH');
    expect(patches.map((request) => [request.path, JSON.parse(String(request.body))])).toEqual([['/api/users/me/identity', { emoji: '🐻' }]]);
  });
});
