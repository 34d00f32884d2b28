// The root layout: the sign-in gate, then the frame every page runs in
// (sidebar with the navigation groups, header with breadcrumb and user menu,
// bottom bar on narrow screens).

import { useCallback, useEffect, useRef, useState } from 'react';
import { Link, Outlet, useNavigate, useRouterState } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';
import {
  type AuthMode,
  type SsoProvider,
  checkDashboardAuth,
  logout,
  setUnauthorizedHandler,
  verifyStoredToken,
} from '../api/client';
import { getStatus, getVersion, getWhoami } from '../api/endpoints';
import { LANGUAGE_LABELS } from '../i18n';
import { changeLanguage } from './language';
import { isActive, navGroups, pageLabel } from './navigation';
import { uiStore, useUi } from './preferences';
import { ChangeCredentialsDialog } from './ChangeCredentialsDialog';
import { SignInDialog } from './SignInDialog';
import { useDismiss } from './useDismiss';
import { KeyPicker, NotificationBell, OfflineBanner, PALETTE_EVENT, Shortcuts } from './Overlays';

interface UserInfo {
  terminalEnabled: boolean | null;
  hostname: string;
  name: string;
  role: string;
}

type Gate = { phase: 'checking' } | { phase: 'signIn'; mode: AuthMode } | { phase: 'ready' };

// Pages that size their own scrolling areas: the frame gives them exactly the
// window's height below the header instead of scrolling the whole page.
const FULL_HEIGHT = new Set(['/terminal', '/rchat', '/chat']);
const BOTTOM_BAR = ['/overview', '/agents', '/chat', '/approvals'];

function useAuthGate(skip: boolean) {
  const [gate, setGate] = useState<Gate>(skip ? { phase: 'ready' } : { phase: 'checking' });
  const [mode, setMode] = useState<AuthMode>('none');
  const [providers, setProviders] = useState<SsoProvider[]>([]);
  const [user, setUser] = useState<UserInfo>({ terminalEnabled: null, hostname: '', name: '', role: '' });
  const [version, setVersion] = useState('0.0.0');

  const loadUser = useCallback(async () => {
    const [status, whoami] = await Promise.allSettled([getStatus(), getWhoami()]);
    setUser((current) => ({
      ...current,
      terminalEnabled: status.status === 'fulfilled' ? status.value.terminal_enabled !== false : true,
      hostname: status.status === 'fulfilled' ? (status.value.hostname ?? '') : current.hostname,
      name: whoami.status === 'fulfilled' ? (whoami.value.name ?? '') : current.name,
      role: whoami.status === 'fulfilled' ? (whoami.value.role ?? '') : current.role,
    }));
  }, []);

  useEffect(() => {
    if (skip) return undefined;
    let live = true;
    setUnauthorizedHandler(() => {
      void checkDashboardAuth().then((auth) => {
        if (!live) return;
        setProviders(auth.ssoProviders);
        setMode(auth.mode);
        setGate({ phase: 'signIn', mode: auth.mode === 'none' ? 'api_key' : auth.mode });
      });
    });
    void (async () => {
      const auth = await checkDashboardAuth();
      if (!live) return;
      setProviders(auth.ssoProviders);
      setMode(auth.mode);
      if (auth.mode === 'none' || (await verifyStoredToken())) {
        if (!live) return;
        setGate({ phase: 'ready' });
        void loadUser();
      } else if (live) {
        setGate({ phase: 'signIn', mode: auth.mode });
      }
    })();
    getVersion()
      .then((answer) => live && answer.version && setVersion(answer.version))
      .catch(() => {});
    return () => {
      live = false;
      setUnauthorizedHandler(null);
    };
  }, [skip, loadUser]);

  return { gate, setGate, mode, providers, user, version, loadUser };
}

function UserMenu({ user, mode }: { user: UserInfo; mode: AuthMode }) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const [changing, setChanging] = useState(false);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const theme = useUi((state) => state.theme);

  const closeMenu = useCallback(() => setOpen(false), []);
  useDismiss(open, menuRef, closeMenu);

  const initials = user.name ? user.name.slice(0, 2).toUpperCase() : 'U';
  return (
    <div className="user-menu" ref={menuRef}>
      <button
        type="button"
        className="avatar"
        aria-haspopup="menu"
        aria-expanded={open}
        data-testid="user-menu-button"
        onClick={() => setOpen(!open)}
      >
        {initials}
      </button>
      {open && (
        <div className="menu" role="menu">
          <div className="menu-head">
            <strong>{user.name || t('common.user')}</strong>
            <small>{[user.role, user.hostname].filter(Boolean).join(' · ')}</small>
          </div>
          <div className="menu-section" aria-label={t('settings.theme')}>
            {(['light', 'dark'] as const).map((choice) => (
              <button
                key={choice}
                type="button"
                role="menuitemradio"
                aria-checked={theme === choice}
                onClick={() => theme !== choice && uiStore().toggleTheme()}
              >
                {t(`settings.theme_${choice}`)}
              </button>
            ))}
          </div>
          <div className="menu-section" aria-label={t('settings.language')} data-testid="language-switch">
            {LANGUAGE_LABELS.map((language) => (
              <button
                key={language.code}
                type="button"
                role="menuitemradio"
                lang={language.code}
                aria-checked={i18n.language === language.code}
                data-testid={`language-${language.code}`}
                onClick={() => void changeLanguage(language.code)}
              >
                {language.label} <small>{language.sub}</small>
              </button>
            ))}
          </div>
          <Link to="/settings" role="menuitem" onClick={() => setOpen(false)}>
            {t('nav.settings')}
          </Link>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setOpen(false);
              setChanging(true);
            }}
          >
            {t('settings.change_credentials')}
          </button>
          {mode !== 'none' && (
            <button
              type="button"
              role="menuitem"
              data-testid="logout"
              onClick={() => {
                logout()
                  .catch((error) => console.error('Dashboard logout failed', error))
                  .finally(() => window.location.reload());
              }}
            >
              {t('settings.logout')}
            </button>
          )}
        </div>
      )}
      {changing && <ChangeCredentialsDialog currentName={user.name} onClose={() => setChanging(false)} />}
    </div>
  );
}

function Sidebar({ terminalEnabled, version, path }: { terminalEnabled: boolean | null; version: string; path: string }) {
  const { t } = useTranslation();
  const navLayout = useUi((state) => state.navLayout);
  const collapsed = useUi((state) => state.collapsedNavGroups);
  const mobileOpen = useUi((state) => state.isMobileMenuOpen);
  const sidebarCollapsed = useUi((state) => state.isSidebarCollapsed);
  return (
    <aside className={`sidebar${mobileOpen ? ' open' : ''}${sidebarCollapsed ? ' collapsed' : ''}`} aria-label={t('nav.menu')}>
      <div className="brand">
        <img src="/dashboard/ostrel-mark.svg" alt="" width={28} height={28} />
        <div>
          <strong>{t('auth.product_name', 'Radur Ostrel')}</strong>
          <small data-testid="version">v{version} · prod</small>
        </div>
      </div>
      <nav>
        {navGroups(terminalEnabled).map((group) => {
          const hidden = navLayout === 'collapsible' && collapsed[group.key] === true;
          return (
            <div key={group.key} className="nav-group">
              {group.labelKey &&
                (navLayout === 'collapsible' ? (
                  <button type="button" className="nav-heading" onClick={() => uiStore().toggleNavGroup(group.key)}>
                    {t(group.labelKey)}
                  </button>
                ) : (
                  <div className="nav-heading">{t(group.labelKey)}</div>
                ))}
              {!hidden &&
                group.items.map((item) => (
                  <Link
                    key={item.path}
                    to={item.path}
                    className={isActive(item.path, path) ? 'nav-item active' : 'nav-item'}
                    data-testid={`nav-${item.path.slice(1)}`}
                    onClick={() => uiStore().setMobileMenuOpen(false)}
                  >
                    {t(item.labelKey, item.label)}
                  </Link>
                ))}
            </div>
          );
        })}
      </nav>
    </aside>
  );
}

export function RootLayout() {
  const { t } = useTranslation();
  const path = useRouterState({ select: (state) => state.location.pathname });
  const navigate = useNavigate();
  const onConnect = path === '/connect';
  const { gate, setGate, mode, providers, user, version, loadUser } = useAuthGate(onConnect);
  const theme = useUi((state) => state.theme);

  useEffect(() => {
    document.documentElement.classList.toggle('dark', theme === 'dark');
  }, [theme]);

  if (onConnect) return <Outlet />;
  if (gate.phase === 'checking') {
    return (
      <div className="page centered" data-testid="auth-checking">
        {t('auth.checking')}
      </div>
    );
  }
  if (gate.phase === 'signIn') {
    return (
      <SignInDialog
        mode={gate.mode}
        providers={providers}
        onSuccess={() => {
          setGate({ phase: 'ready' });
          void loadUser();
          void navigate({ to: '/overview', replace: true });
        }}
      />
    );
  }

  const console = path === '/rchat';
  const label = pageLabel(path);
  return (
    <div className={`frame${FULL_HEIGHT.has(path) ? ' full-height' : ''}`}>
      {!console && <Sidebar terminalEnabled={user.terminalEnabled} version={version} path={path} />}
      <Shortcuts />
      <KeyPicker />
      <div className="main-column">
        {!console && (
          <header className="header">
            <button type="button" className="menu-button" aria-label={t('nav.menu')} onClick={() => uiStore().setMobileMenuOpen(true)}>
              ☰
            </button>
            <div className="breadcrumb">
              {t('auth.product_name', 'Radur Ostrel')} · <span data-testid="page-title">{t(label.labelKey, label.label)}</span>
            </div>
            <button
              type="button"
              className="header-search"
              data-testid="open-command-palette"
              onClick={() => window.dispatchEvent(new Event(PALETTE_EVENT))}
            >
              {t('nav.search')} <kbd>⌘K</kbd>
            </button>
            <NotificationBell />
            {user.terminalEnabled === true && (
              <Link to="/terminal" className="header-link">
                {t('nav.terminal')}
              </Link>
            )}
            <UserMenu user={user} mode={mode} />
          </header>
        )}
        <OfflineBanner />
        <main className="main">
          <Outlet />
        </main>
        {!console && (
          <nav className="bottom-bar">
            {BOTTOM_BAR.map((item) => (
              <Link key={item} to={item} className={isActive(item, path) ? 'active' : ''}>
                {t(pageLabel(item).labelKey)}
              </Link>
            ))}
            <button type="button" onClick={() => uiStore().setMobileMenuOpen(true)}>
              {t('nav.more')}
            </button>
          </nav>
        )}
      </div>
    </div>
  );
}
