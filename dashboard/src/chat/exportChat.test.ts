import { describe, expect, it } from 'vitest';
import { conversationFileName, conversationMarkdown } from './exportChat';

describe('chat export', () => {
  const now = new Date('2026-12-28T10:00:00Z');
  it('writes the header, each entry with its author and time, content and tools', () => {
    const text = conversationMarkdown(
      'Helper',
      [
        { id: 'u', role: 'user', content: 'Hi', timestamp: new Date('2026-12-28T09:00:00Z') },
        { id: 'a', role: 'assistant', content: '', timestamp: new Date('2026-12-28T09:00:05Z'), tools: [{ name: 'file_write', running: false, expanded: false, is_error: false, _call_id: 'c' }, { name: 'shell_exec', running: false, expanded: false, is_error: false, _call_id: 'd' }] },
      ],
      now,
    );
    expect(text).toBe(
      [
        '# Conversation with Helper',
        '',
        '_Exported: 2026-12-28T10:00:00.000Z_',
        '_2 messages_',
        '',
        '---',
        '',
        '### user · 2026-12-28T09:00:00.000Z',
        '',
        'Hi',
        '',
        '### Helper · 2026-12-28T09:00:05.000Z',
        '',
        '_Tools: file_write, shell_exec_',
        '',
      ].join('\n'),
    );
  });

  it('names the file by the agent with unsafe characters replaced, and the day', () => {
    expect(conversationFileName('my agent/../x', now)).toBe('chat-my_agent____x-2026-12-28.md');
    expect(conversationFileName('Агент-1_b', now)).toBe('chat-Агент-1_b-2026-12-28.md');
  });
});
