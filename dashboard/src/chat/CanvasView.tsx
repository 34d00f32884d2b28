// The live canvas of the running turn. The agent's HTML may run its own
// scripts, but only inside a sandboxed frame without the same-origin right:
// the frame gets an opaque origin, so it cannot reach this page, its cookies
// or the stored key, submit forms or open windows.

import { useTranslation } from 'react-i18next';
import type { CanvasFrame } from './conversation';

export function CanvasView({ canvas }: { canvas: CanvasFrame }) {
  const { t } = useTranslation();
  const title = canvas.title || t('chat.canvas_default_title');
  return (
    <figure className="chat-canvas" data-testid="chat-canvas" data-canvas-id={canvas.canvas_id}>
      <figcaption>{title}</figcaption>
      {canvas.html ? (
        <iframe title={title} sandbox="allow-scripts" allow="fullscreen" referrerPolicy="no-referrer" srcDoc={canvas.html} loading="lazy" height={192} />
      ) : (
        <p className="muted">{t('chat.canvas_render_error')}</p>
      )}
    </figure>
  );
}
