// The toast stack: each toast disappears after a few seconds or when dismissed.

import { useEffect } from 'react';
import { uiStore, useUi, type Toast } from './preferences';

const TOAST_LIFETIME_MS = 3_500;
/** Toasts on screen at once: the newest ones. */
export const VISIBLE_TOASTS = 5;

function ToastItem({ toast }: { toast: Toast }) {
  useEffect(() => {
    const timer = setTimeout(() => uiStore().removeToast(toast.id), TOAST_LIFETIME_MS);
    return () => clearTimeout(timer);
  }, [toast.id]);
  return (
    <div className={`toast toast-${toast.type}`} role={toast.type === 'error' ? 'alert' : 'status'} data-testid="toast">
      <span>{toast.message}</span>
      <button type="button" aria-label="×" onClick={() => uiStore().removeToast(toast.id)}>
        ×
      </button>
    </div>
  );
}

export function Toasts() {
  const toasts = useUi((state) => state.toasts);
  return (
    <div className="toasts">
      {toasts.slice(-VISIBLE_TOASTS).map((toast) => (
        <ToastItem key={toast.id} toast={toast} />
      ))}
    </div>
  );
}
