// The dashboard's one dialog and the confirmation dialog built on it. Open
// dialogs form a stack: Escape closes only the topmost, and the page's
// scrolling stays locked until the last modal one closes.

import { type ReactNode, useEffect, useId, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

export type ModalSize = 'sm' | 'md' | 'lg' | 'xl' | '2xl' | '3xl' | '4xl' | '5xl' | '6xl' | '7xl';
export type ModalVariant = 'modal' | 'drawer-right' | 'panel-right';

interface StackEntry {
  id: number;
  zIndex: number;
}

let nextId = 1;
const stack: StackEntry[] = [];
let scrollLocks = 0;

/** The entry Escape belongs to: the highest z-index, the most recently opened among equals. */
export function topmostDialog(entries: readonly StackEntry[]): number | null {
  let top: StackEntry | null = null;
  for (const entry of entries) if (top === null || entry.zIndex >= top.zIndex) top = entry;
  return top?.id ?? null;
}

function lockScroll(): () => void {
  scrollLocks += 1;
  if (scrollLocks === 1) document.body.style.overflow = 'hidden';
  return () => {
    scrollLocks -= 1;
    if (scrollLocks === 0) document.body.style.overflow = '';
  };
}

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

export interface ModalProps {
  isOpen: boolean;
  onClose: () => void;
  title?: ReactNode;
  size?: ModalSize;
  hideCloseButton?: boolean;
  disableBackdropClose?: boolean;
  zIndex?: number;
  variant?: ModalVariant;
  autoFocus?: 'first' | 'close';
  children: ReactNode;
  testId?: string;
  /** While true, Escape does nothing (a confirmation that is running). */
  escapeDisabled?: boolean;
}

export function Modal(props: ModalProps) {
  if (!props.isOpen) return null;
  return <OpenModal {...props} />;
}

function OpenModal({
  onClose,
  title,
  size = 'md',
  hideCloseButton = false,
  disableBackdropClose = false,
  zIndex = 50,
  variant = 'modal',
  autoFocus,
  children,
  testId,
  escapeDisabled = false,
}: ModalProps) {
  const { t } = useTranslation();
  const [id] = useState(() => nextId++);
  const titleId = useId();
  const panel = useRef<HTMLDivElement | null>(null);
  const closeButton = useRef<HTMLButtonElement | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const escapeRef = useRef(escapeDisabled);
  escapeRef.current = escapeDisabled;

  useEffect(() => {
    stack.push({ id, zIndex });
    const unlock = variant === 'drawer-right' ? () => {} : lockScroll();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || topmostDialog(stack) !== id || escapeRef.current) return;
      event.stopPropagation();
      closeRef.current();
    };
    document.addEventListener('keydown', onKey);
    const focusFirst = (autoFocus ?? (variant === 'modal' ? 'first' : 'close')) === 'first';
    const target = focusFirst ? panel.current?.querySelector<HTMLElement>(FOCUSABLE) : closeButton.current;
    (target ?? closeButton.current ?? panel.current)?.focus();
    return () => {
      document.removeEventListener('keydown', onKey);
      const index = stack.findIndex((entry) => entry.id === id);
      if (index >= 0) stack.splice(index, 1);
      unlock();
    };
  }, [id, zIndex, variant, autoFocus]);

  const body = (
    <div
      ref={panel}
      className={`dialog dialog-${variant} dialog-${size}`}
      role={variant === 'drawer-right' ? 'complementary' : 'dialog'}
      aria-modal={variant === 'drawer-right' ? undefined : true}
      aria-labelledby={title ? titleId : undefined}
      aria-label={title ? undefined : t('common.details')}
      data-testid={testId}
      tabIndex={-1}
      style={variant === 'drawer-right' ? { zIndex } : undefined}
    >
      {(title || !hideCloseButton) && (
        <div className="dialog-head">
          {title && <h2 id={titleId}>{title}</h2>}
          {!hideCloseButton && (
            <button ref={closeButton} type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
              ×
            </button>
          )}
        </div>
      )}
      <div className="dialog-body">{children}</div>
    </div>
  );
  if (variant === 'drawer-right') return body;
  return (
    <div
      className={`modal-backdrop backdrop-${variant}`}
      style={{ zIndex }}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !disableBackdropClose) onClose();
      }}
    >
      {body}
    </div>
  );
}

export interface ConfirmDialogProps {
  isOpen: boolean;
  title: ReactNode;
  message: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  tone?: 'default' | 'destructive';
  onConfirm: () => Promise<unknown> | unknown;
  onClose: () => void;
}

/** Confirm awaits the action: buttons are disabled while it runs; a failure leaves the dialog open. */
export function ConfirmDialog({ isOpen, title, message, confirmLabel, cancelLabel, tone = 'default', onConfirm, onClose }: ConfirmDialogProps) {
  const { t } = useTranslation();
  const [running, setRunning] = useState(false);
  const confirm = async () => {
    if (running) return;
    setRunning(true);
    try {
      await onConfirm();
      setRunning(false);
      onClose();
    } catch {
      setRunning(false);
    }
  };
  return (
    <Modal isOpen={isOpen} onClose={onClose} title={title} size="sm" zIndex={150} escapeDisabled={running} testId="confirm-dialog">
      <div
        onKeyDown={(event) => {
          const inField = (event.target as HTMLElement).closest('input, textarea') !== null;
          if (event.key === 'Enter' && tone !== 'destructive' && !inField) {
            event.preventDefault();
            void confirm();
          }
        }}
      >
        <div className="confirm-message">{message}</div>
        <div className="row end">
          <button type="button" disabled={running} onClick={onClose}>
            {cancelLabel ?? t('common.cancel')}
          </button>
          <button
            type="button"
            className={tone === 'destructive' ? 'danger' : 'primary'}
            disabled={running}
            data-testid="confirm-dialog-confirm"
            onClick={() => void confirm()}
          >
            {confirmLabel ?? t('common.confirm')}
          </button>
        </div>
      </div>
    </Modal>
  );
}

/** The Cancel and submit buttons at the foot of a dialog's form. */
export function FormFooter({ onCancel, submitLabel, disabled, testId }: { onCancel: () => void; submitLabel: string; disabled?: boolean; testId?: string }) {
  const { t } = useTranslation();
  return (
    <div className="row end">
      <button type="button" onClick={onCancel}>
        {t('common.cancel')}
      </button>
      <button type="submit" className="primary" data-testid={testId} disabled={disabled}>
        {submitLabel}
      </button>
    </div>
  );
}
