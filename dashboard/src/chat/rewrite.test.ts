import { describe, expect, it, vi } from 'vitest';
import type { MessageRequest, SessionAnswer } from '../api/endpoints';
import { Conversation } from './conversation';
import { MessageCache } from './messageCache';
import { type RewriteDeps, branchFrom, editFrom, matchServerIndices, regenerateFrom } from './rewrite';
import type { ChatEntry } from './transcript';

const entry = (id: string, role: ChatEntry['role'], content: string, serverIndex?: number): ChatEntry => ({
  id,
  role,
  content,
  timestamp: new Date(0),
  serverIndex,
});

describe('server index recovery', () => {
  it('maps loaded entries by id and local ones by role and content, then by role, each once', () => {
    const transcript = [
      entry('hist-0', 'user', 'hi', 0),
      entry('user-1', 'user', 'second'),
      entry('bot-1', 'assistant', 'streamed text'),
      entry('sys-1', 'system', 'note'),
      entry('user-2', 'user', 'third'),
    ];
    const loaded = [
      entry('hist-0', 'user', 'hi', 0),
      entry('hist-1', 'assistant', 'hello', 1),
      entry('hist-2', 'user', 'third', 2),
      entry('hist-3', 'user', 'second', 3),
      entry('hist-4', 'assistant', 'final text', 4),
    ];
    expect(Object.fromEntries(matchServerIndices(transcript, loaded))).toEqual({
      'hist-0': 0,
      'user-1': 3,
      'user-2': 2,
      'bot-1': 1,
    });
  });
});

function setup(session: SessionAnswer) {
  const sendMessage = vi.fn(async (_agent: string, _request: MessageRequest) => ({ response: 'again' }));
  const conversation = new Conversation(
    {
      openSocket: () => {
        throw new Error('no sockets here');
      },
      getSession: vi.fn(async () => session),
      sendMessage,
      stopAgent: vi.fn(async () => ({})),
      clearHistory: vi.fn(async () => ({})),
      translate: (_key, fallback) => fallback,
    },
    {},
    new MessageCache<ChatEntry[]>(),
  );
  conversation.setCommands([]);
  const deps: RewriteDeps = {
    getSession: vi.fn(async () => session),
    rewrite: vi.fn(async () => ({})),
    branch: vi.fn(async () => ({ session_id: 'branched' })),
  };
  return { conversation, deps, sendMessage };
}

const stored: SessionAnswer = {
  messages: [
    { role: 'User', content: 'first', index: 0 },
    { role: 'Assistant', content: 'one', index: 1 },
    { role: 'User', content: 'second', index: 2 },
    { role: 'Assistant', content: 'two', index: 3 },
  ],
};

describe('rewrite, regenerate and branch', () => {
  it('rewrites from an edited message: the later entries go and the new text is sent', async () => {
    const { conversation, deps, sendMessage } = setup(stored);
    conversation.open('a', 's');
    await vi.waitFor(() => expect(conversation.getState().transcript).toHaveLength(4));
    expect(await editFrom(conversation, deps, 's', 'hist-0', 'first, edited', [])).toBe(true);
    expect(deps.rewrite).toHaveBeenCalledWith('a', 's', 0);
    expect(sendMessage).toHaveBeenCalledWith('a', expect.objectContaining({ message: 'first, edited', session_id: 's' }));
    await vi.waitFor(() =>
      expect(conversation.getState().transcript.map((item) => item.content)).toEqual(['first, edited', 'again']),
    );
  });

  it('regenerates a reply from the prompt before it, and branches at an entry', async () => {
    const { conversation, deps } = setup(stored);
    conversation.open('a', 's');
    await vi.waitFor(() => expect(conversation.getState().transcript).toHaveLength(4));
    expect(await branchFrom(conversation, deps, 's', 'hist-1')).toBe('branched');
    expect(deps.branch).toHaveBeenCalledWith('a', 's', 1);
    expect(await regenerateFrom(conversation, deps, 's', 'hist-3')).toBe(true);
    expect(deps.rewrite).toHaveBeenCalledWith('a', 's', 2);
  });

  it('refuses without a session and leaves the transcript when the rewrite fails', async () => {
    const { conversation, deps } = setup(stored);
    conversation.open('a', 's');
    await vi.waitFor(() => expect(conversation.getState().transcript).toHaveLength(4));
    expect(await editFrom(conversation, deps, null, 'hist-0', 'x', [])).toBe(false);
    vi.mocked(deps.rewrite).mockRejectedValueOnce(new Error('501'));
    expect(await editFrom(conversation, deps, 's', 'hist-2', 'x', [])).toBe(false);
    expect(conversation.getState().transcript).toHaveLength(4);
  });
});
