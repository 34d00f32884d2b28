// The composer: text, attachments (picker, paste or drop; each uploaded at
// once), send, and while a turn runs queue, steer and stop.

import { useEffect, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import type { AttachmentRef } from '../api/endpoints';
import { uploadFile } from '../api/uploads';
import { type ComposerAttachment, isAcceptedFile, newAttachmentId, readyRefs } from './attachments';
import type { QueuedMessage, SteerOutcome } from './conversation';

const STEER_MODIFIER = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform) ? '⌘' : 'Ctrl';

export interface ComposerProps {
  agentId: string | null;
  disabled: boolean;
  busy: boolean;
  queued: QueuedMessage | null;
  notice: string;
  onSend: (text: string, attachments: AttachmentRef[]) => void;
  onStop: () => void;
  onQueue: (text: string) => boolean;
  onCancelQueued: () => void;
  onSteer: (text: string) => Promise<SteerOutcome>;
}

function useAttachments(agentId: string | null) {
  const { t } = useTranslation();
  const [attachments, setAttachments] = useState<ComposerAttachment[]>([]);
  const live = useRef(attachments);
  live.current = attachments;
  useEffect(() => () => live.current.forEach((item) => item.previewUrl && URL.revokeObjectURL(item.previewUrl)), []);

  const patch = (localId: string, change: Partial<ComposerAttachment>) =>
    setAttachments((list) => list.map((item) => (item.localId === localId ? { ...item, ...change } : item)));

  const add = (files: File[]) => {
    if (agentId === null) return;
    for (const file of files) {
      const item: ComposerAttachment = {
        localId: newAttachmentId(),
        filename: file.name,
        size: file.size,
        contentType: file.type || 'application/octet-stream',
        status: 'uploading',
      };
      if (!isAcceptedFile(file.name, file.type)) {
        item.status = 'error';
        item.errorMessage = t('chat.attachment_unsupported_type');
      } else if (file.type.startsWith('image/') && typeof URL.createObjectURL === 'function') {
        item.previewUrl = URL.createObjectURL(file);
      }
      setAttachments((list) => [...list, item]);
      if (item.status !== 'uploading') continue;
      uploadFile(agentId, file)
        .then((answer) => patch(item.localId, { status: 'ready', fileId: answer.file_id, contentType: answer.content_type ?? item.contentType }))
        .catch((error) => patch(item.localId, { status: 'error', errorMessage: errorDisplay(error, t('common.error')) }));
    }
  };

  const remove = (localId: string) =>
    setAttachments((list) =>
      list.filter((item) => {
        if (item.localId === localId && item.previewUrl) URL.revokeObjectURL(item.previewUrl);
        return item.localId !== localId;
      }),
    );

  const clear = () => {
    attachments.forEach((item) => item.previewUrl && URL.revokeObjectURL(item.previewUrl));
    setAttachments([]);
  };

  return { attachments, add, remove, clear };
}

export function Composer(props: ComposerProps) {
  const { agentId, disabled, busy, queued, notice, onSend, onStop, onQueue, onCancelQueued, onSteer } = props;
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const [dragDepth, setDragDepth] = useState(0);
  const picker = useRef<HTMLInputElement | null>(null);
  const { attachments, add, remove, clear } = useAttachments(agentId);
  const uploading = attachments.some((item) => item.status === 'uploading');
  const ready = readyRefs(attachments);
  const slashLine = text.trim().startsWith('/');

  const send = () => {
    if (busy) {
      if (text.trim() !== '' && queued === null && onQueue(text)) setText('');
      return;
    }
    if (disabled || uploading || (text.trim() === '' && ready.length === 0)) return;
    onSend(text, slashLine ? [] : ready);
    setText('');
    if (!slashLine) clear();
  };
  const steer = async () => {
    if (text.trim() === '') return;
    const typed = text;
    setText('');
    if ((await onSteer(typed)) === 'failed') setText(typed);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    if (busy && (event.ctrlKey || event.metaKey)) void steer();
    else send();
  };
  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = [...event.clipboardData.items].filter((item) => item.kind === 'file').map((item) => item.getAsFile());
    const present = files.filter((file): file is File => file !== null);
    if (present.length > 0) {
      event.preventDefault();
      add(present);
    }
  };
  const dragProps = {
    onDragEnter: (event: DragEvent) => {
      event.preventDefault();
      setDragDepth((depth) => depth + 1);
    },
    onDragLeave: () => setDragDepth((depth) => Math.max(0, depth - 1)),
    onDragOver: (event: DragEvent) => event.preventDefault(),
    onDrop: (event: DragEvent) => {
      event.preventDefault();
      setDragDepth(0);
      add([...event.dataTransfer.files]);
    },
  };

  return (
    <div className={`composer-area${dragDepth > 0 ? ' dragging' : ''}`} {...dragProps}>
      {dragDepth > 0 && <div className="drop-hint">{t('chat.attachment_drop_hint')}</div>}
      {(queued || notice || busy) && (
        <div className="composer-status muted small">
          {queued ? (
            <span data-testid="chat-queued">
              <span className="badge">{t('chat.queue_label')}</span> {queued.text} — {t('chat.queued_ack')}{' '}
              <button type="button" onClick={onCancelQueued}>
                {t('common.cancel')}
              </button>
            </span>
          ) : busy ? (
            <span>
              {t('chat.queue_hint')} · {t('chat.steer_hint', { modifier: STEER_MODIFIER })}
            </span>
          ) : null}
          {notice && <span role="status"> {notice}</span>}
        </div>
      )}
      {attachments.length > 0 && (
        <ul className="chips">
          {attachments.map((item) => (
            <li key={item.localId} className={`chip chip-${item.status}`} data-testid="chat-attachment" data-status={item.status}>
              {item.previewUrl && <img src={item.previewUrl} alt="" width={24} height={24} />}
              <span>{item.filename}</span>
              <small>
                {item.status === 'uploading'
                  ? t('chat.attachment_uploading')
                  : item.status === 'error'
                    ? item.errorMessage
                    : `${Math.round(item.size / 1024)} KB`}
              </small>
              <button type="button" aria-label={t('common.close')} onClick={() => remove(item.localId)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="composer">
        <input
          ref={picker}
          type="file"
          multiple
          hidden
          data-testid="chat-attach-input"
          onChange={(event) => {
            add([...(event.target.files ?? [])]);
            event.target.value = '';
          }}
        />
        <button
          type="button"
          aria-label={t('chat.attach')}
          title={t('chat.attach')}
          data-testid="chat-attach"
          disabled={disabled || busy}
          onClick={() => picker.current?.click()}
        >
          +
        </button>
        <textarea
          data-testid="chat-composer"
          aria-label={t('chat.composer_placeholder')}
          placeholder={t('chat.composer_placeholder')}
          rows={3}
          value={text}
          disabled={disabled}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
        />
        {busy ? (
          <>
            <button type="button" data-testid="chat-queue" disabled={text.trim() === '' || queued !== null} onClick={send}>
              {t('chat.queue_label')}
            </button>
            <button type="button" data-testid="chat-stop" onClick={onStop}>
              {t('chat.stop')}
            </button>
          </>
        ) : (
          <button
            type="button"
            className="primary"
            data-testid="chat-send"
            disabled={disabled || uploading || (text.trim() === '' && ready.length === 0)}
            onClick={send}
          >
            {t('chat.send')}
          </button>
        )}
      </div>
    </div>
  );
}
