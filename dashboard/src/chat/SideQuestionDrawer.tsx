// The side-question drawer: one question off the record, answered as a stream
// beside the conversation. Closing the drawer or changing the agent or
// session aborts the question and clears it.

import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { uiStore } from '../shell/preferences';
import { askSideQuestion } from './sideQuestion';
import { type ChatEntry, newEntryId } from './transcript';

export function SideQuestionDrawer({
  agentId,
  sessionId,
  onClose,
}: {
  agentId: string;
  sessionId: string | null;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [question, setQuestion] = useState('');
  const [entries, setEntries] = useState<ChatEntry[]>([]);
  const [running, setRunning] = useState(false);
  const controller = useRef<AbortController | null>(null);

  const abort = () => {
    controller.current?.abort();
    controller.current = null;
    setRunning(false);
  };

  useEffect(() => {
    setEntries([]);
    return () => controller.current?.abort();
  }, [agentId, sessionId]);

  async function ask(event: FormEvent) {
    event.preventDefault();
    const text = question.trim();
    if (text === '' || running) return;
    abort();
    const current = new AbortController();
    controller.current = current;
    const user: ChatEntry = { id: newEntryId('ephemeral-user'), role: 'user', content: text, timestamp: new Date() };
    const pending: ChatEntry = { id: newEntryId('ephemeral-bot'), role: 'assistant', content: '', timestamp: new Date(), isStreaming: true };
    setEntries((list) => [...list, user, pending]);
    setQuestion('');
    setRunning(true);
    const replace = (entry: ChatEntry) =>
      setEntries((list) => list.map((item) => (item.id === pending.id ? { ...entry, id: pending.id } : item)));
    try {
      await askSideQuestion(agentId, text, sessionId, current.signal, replace);
    } catch {
      if (!current.signal.aborted) uiStore().addToast(t('chat.ephemeral_failed'), 'error');
    } finally {
      if (controller.current === current) controller.current = null;
      setEntries((list) => list.map((item) => (item.id === pending.id ? { ...item, isStreaming: false } : item)));
      setRunning(false);
    }
  }

  return (
    <aside className="side-question" aria-label={t('chat.ephemeral_title')} data-testid="side-question">
      <header className="row">
        <strong className="grow">{t('chat.ephemeral_title')}</strong>
        <button
          type="button"
          onClick={() => {
            abort();
            setEntries([]);
          }}
        >
          {t('chat.clear')}
        </button>
        <button
          type="button"
          aria-label={t('common.close')}
          onClick={() => {
            abort();
            onClose();
          }}
        >
          ×
        </button>
      </header>
      <ol className="messages">
        {entries.map((entry) => (
          <li key={entry.id} className={`message message-${entry.role}`} data-testid="side-question-message" data-role={entry.role}>
            <div className="message-content">{entry.content}</div>
          </li>
        ))}
      </ol>
      <form className="composer" onSubmit={ask}>
        <textarea
          data-testid="side-question-input"
          aria-label={t('chat.ephemeral_title')}
          rows={2}
          value={question}
          onChange={(event) => setQuestion(event.target.value)}
        />
        {running ? (
          <button type="button" onClick={abort}>
            {t('chat.stop')}
          </button>
        ) : (
          <button type="submit" className="primary" disabled={question.trim() === ''}>
            {t('chat.send')}
          </button>
        )}
      </form>
    </aside>
  );
}
