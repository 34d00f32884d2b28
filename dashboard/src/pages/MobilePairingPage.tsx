// Pairing the mobile app: a short-lived code shown as a QR code for the app
// to scan, its countdown, and the devices already paired.

import { useEffect, useRef, useState } from 'react';
import { Link } from '@tanstack/react-router';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import qrcode from 'qrcode-generator';
import { ApiError, errorDisplay } from '../api/client';
import { listPairedDevices, removePairedDevice, requestPairing } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { Badge, EmptyState, PageHeader, Skeleton } from '../components/ui';
import { formatDate } from '../lib/format';

const QR_SIZE = 240;
const QR_MARGIN_MODULES = 2;
const QR_DARK = '#0f172a';
const QR_LIGHT = '#ffffff';
const REQUEST_KEY = ['pairing', 'request'] as const;

interface PairingRequest {
  qr_uri?: string;
  expires_at?: string;
}

interface Device {
  device_id: string;
  display_name?: string;
  platform?: string;
  paired_at?: string;
}

/** Whole seconds left until `expiresAt`, never below 0; an unreadable time counts as expired. */
export function secondsLeft(expiresAt: string | undefined, now: number): number {
  const end = expiresAt ? Date.parse(expiresAt) : NaN;
  if (Number.isNaN(end)) return 0;
  return Math.max(0, Math.ceil((end - now) / 1000));
}

export const countdownText = (secs: number) => `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, '0')}`;

/** Draws `text` as a QR code filling the canvas, with a quiet zone of two modules. */
export function drawQr(canvas: HTMLCanvasElement, text: string): void {
  const code = qrcode(0, 'M');
  code.addData(text);
  code.make();
  const modules = code.getModuleCount();
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no 2d context');
  canvas.width = QR_SIZE;
  canvas.height = QR_SIZE;
  const cell = QR_SIZE / (modules + 2 * QR_MARGIN_MODULES);
  context.fillStyle = QR_LIGHT;
  context.fillRect(0, 0, QR_SIZE, QR_SIZE);
  context.fillStyle = QR_DARK;
  for (let row = 0; row < modules; row += 1)
    for (let col = 0; col < modules; col += 1)
      if (code.isDark(row, col))
        context.fillRect(Math.floor((col + QR_MARGIN_MODULES) * cell), Math.floor((row + QR_MARGIN_MODULES) * cell), Math.ceil(cell), Math.ceil(cell));
}

function QrCode({ text, expired }: { text: string; expired: boolean }) {
  const { t } = useTranslation();
  const canvas = useRef<HTMLCanvasElement>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (!canvas.current) return;
    try {
      drawQr(canvas.current, text);
      setFailed(false);
    } catch {
      setFailed(true);
    }
  }, [text]);
  return (
    <div style={expired ? { opacity: 0.3, pointerEvents: 'none' } : undefined}>
      <canvas ref={canvas} width={QR_SIZE} height={QR_SIZE} hidden={failed} aria-label={t('mobile_pairing.qr_aria_label')} data-testid="pairing-qr" role="img" />
      {failed && (
        <p className="alert alert-error" role="alert">
          {t('mobile_pairing.qr_render_failed')}
        </p>
      )}
    </div>
  );
}

export function MobilePairingPage() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const request = useQuery({
    queryKey: REQUEST_KEY,
    queryFn: async () => (await requestPairing()) as PairingRequest,
    staleTime: 240_000,
    gcTime: 300_000,
    retry: false,
    refetchOnWindowFocus: false,
  });
  const devices = useRead(['pairing', 'devices'], async () => {
    const body = await listPairedDevices();
    return (Array.isArray(body) ? body : ((body as { devices?: unknown }).devices ?? [])) as Device[];
  }, 'pageList');
  const [now, setNow] = useState(() => Date.now());
  const [removeError, setRemoveError] = useState<string | null>(null);
  const left = secondsLeft(request.data?.expires_at, now);
  useEffect(() => {
    if (!request.data || left === 0) return;
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, [request.data, left]);
  const refresh = () => {
    client.removeQueries({ queryKey: REQUEST_KEY });
    setNow(Date.now());
    void request.refetch();
  };

  if (request.error instanceof ApiError && request.error.status === 404)
    return (
      <section className="page" data-testid="mobile-pairing-page">
        <PageHeader title={t('pages.pairing_title')} subtitle={t('pages.pairing_subtitle')} />
        <EmptyState
          title={t('mobile_pairing.error_disabled_title')}
          description={
            <>
              {t('mobile_pairing.error_disabled_body')} <code>[pairing] enabled = true</code> · <Link to="/config/security">{t('mobile_pairing.open_settings')}</Link>
            </>
          }
        />
      </section>
    );

  const list = devices.data ?? [];
  return (
    <section className="page" data-testid="mobile-pairing-page">
      <PageHeader title={t('pages.pairing_title')} subtitle={t('pages.pairing_subtitle')} onRefresh={refresh} refreshing={request.isFetching} />
      <div className="card stack" data-testid="pairing-code">
        {request.isPending || request.isFetching ? (
          <div style={{ width: QR_SIZE, height: QR_SIZE }} className="row" aria-busy>
            <span className="spin" aria-hidden>
              ↻
            </span>
          </div>
        ) : request.isError ? (
          <div className="stack">
            <strong>{t('mobile_pairing.error_generic_title')}</strong>
            <p className="small muted">{errorDisplay(request.error, t('common.error'))}</p>
            <button type="button" onClick={refresh}>
              {t('mobile_pairing.btn_try_again')}
            </button>
          </div>
        ) : (
          <>
            <QrCode text={request.data?.qr_uri ?? ''} expired={left === 0} />
            <p className={left === 0 ? 'text-error' : 'muted'} data-testid="pairing-countdown">
              {countdownText(left)} {left === 0 && t('mobile_pairing.expired_label')}
            </p>
            {left === 0 && <p className="small">{t('mobile_pairing.expired_message')}</p>}
            <button type="button" onClick={refresh}>
              {t('mobile_pairing.refresh')}
            </button>
          </>
        )}
      </div>
      {removeError && (
        <p className="alert alert-error" role="alert">
          {t('mobile_pairing.remove_failed')} {removeError}
        </p>
      )}
      {devices.isPending ? (
        <Skeleton />
      ) : (
        list.length > 0 && (
          <section className="stack" data-testid="paired-devices">
            <h2 className="row">
              {t('mobile_pairing.paired_devices_heading')} <Badge>{list.length}</Badge>
            </h2>
            <ul className="list">
              {list.map((device) => (
                <li key={device.device_id} className="list-row">
                  <div className="grow">
                    <strong>{device.display_name || device.device_id}</strong>
                    <p className="small muted">{t('mobile_pairing.paired_at', { platform: device.platform ?? '—', date: formatDate(device.paired_at) })}</p>
                  </div>
                  <button
                    type="button"
                    className="danger"
                    title={t('mobile_pairing.remove_title')}
                    aria-label={t('mobile_pairing.remove_title')}
                    onClick={() => {
                      setRemoveError(null);
                      removePairedDevice(device.device_id)
                        .then(() => void client.invalidateQueries({ queryKey: ['pairing', 'devices'] }))
                        .catch((error) => setRemoveError(error instanceof Error && error.message ? error.message : t('mobile_pairing.remove_unknown_error')));
                    }}
                  >
                    ×
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )
      )}
    </section>
  );
}
