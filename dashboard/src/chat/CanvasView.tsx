// The live canvas of the running turn. The agent's HTML is shown in a frame
// sandboxed with no permissions at all: it cannot run scripts, submit forms,
// open windows or reach this page's origin, cookies or stored key.

import { useTranslation } from 'react-i18next';
import type { CanvasFrame } from './conversation';

export function CanvasView({ canvas }: { canvas: CanvasFrame }) {
  const { t } = useTranslation();
  const title = canvas.title || t('chat.canvas_default_title');
  return (
    <figure className="chat-canvas" data-testid="chat-canvas" data-canvas-id={canvas.canvas_id}>
      <figcaption>{title}</figcaption>
      {canvas.html ? (
        <iframe title={title} sandbox="" referrerPolicy="no-referrer" srcDoc={canvas.html} loading="lazy" height={192} />
      ) : (
        <p className="muted">{t('chat.canvas_render_error')}</p>
      )}
    </figure>
  );
}
