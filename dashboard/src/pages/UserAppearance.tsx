// The owner's own appearance in the user dialog: the avatar the daemon
// keeps for the signed-in user, with upload and removal, and the emoji
// shown beside the name.

import { useEffect, useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { AVATAR_MAX_BYTES, AVATAR_TYPES, type Whoami, deleteUserAvatar, updateUserIdentity, uploadUserAvatar } from '../api/endpoints';
import { queryKeys } from '../api/queryKeys';
import { useCachedAuthenticatedImage } from '../api/useAuthenticatedImage';
import { Avatar } from '../components/ui';
import { EMOJI_MAX_CHARS, avatarRefusal, clampEmoji, emojiChange } from '../lib/users';
import { uiStore } from '../shell/preferences';

/** The signed-in user's own avatar, whoever that is. */
const MY_AVATAR_PATH = '/api/users/me/avatar';
/** A user of this name shares its avatar path with the caller's own, so its avatar is not changed from here. */
const SELF_ALIAS = 'me';

export function UserAppearance({ me }: { me: Whoami & { name: string } }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const picker = useRef<HTMLInputElement>(null);
  const [emoji, setEmoji] = useState(me.emoji ?? '');
  const [busy, setBusy] = useState(false);
  const avatar = useCachedAuthenticatedImage(queryKeys.users.avatar(me.name), MY_AVATAR_PATH, 'userAvatar', me.has_avatar === true);
  // A removed avatar's bytes are dropped once who-am-I says it is gone and the
  // read above is off: dropped while it was still on, the read would at once
  // ask again for the image that no longer exists.
  useEffect(() => {
    if (me.has_avatar !== true) client.removeQueries({ queryKey: queryKeys.users.avatar(me.name) });
  }, [client, me.has_avatar, me.name]);

  // Every identity write re-reads the users' data and who is signed in; the avatar's own bytes are re-read or dropped by the caller.
  const refresh = () => {
    void client.invalidateQueries({ queryKey: ['users', 'list'] });
    void client.invalidateQueries({ queryKey: ['users', 'detail', me.name] });
    void client.invalidateQueries({ queryKey: queryKeys.authz.whoami() });
  };
  const run = async (work: () => Promise<unknown>, done: string, failed: string, after: () => Promise<unknown> | void) => {
    setBusy(true);
    try {
      await work();
      await after();
      refresh();
      uiStore().addToast(t(done), 'success');
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t(failed)), 'error');
    } finally {
      setBusy(false);
    }
  };

  const saveEmoji = () => {
    const change = emojiChange(emoji, me.emoji);
    if (change === null) return;
    void run(() => updateUserIdentity(me.name, { emoji: change }), 'users.identity.emoji_saved', 'users.identity.emoji_failed', () => {});
  };
  const upload = (file: File) => {
    const refusal = avatarRefusal(file, AVATAR_TYPES, AVATAR_MAX_BYTES);
    if (refusal) {
      uiStore().addToast(refusal.key === 'users.identity.avatar_too_large' ? t(refusal.key, { size: refusal.size, limit: refusal.limit }) : t(refusal.key), 'error');
      return;
    }
    void run(() => uploadUserAvatar(me.name, file), 'users.identity.avatar_uploaded', 'users.identity.avatar_upload_failed', () =>
      void client.invalidateQueries({ queryKey: queryKeys.users.avatar(me.name) }),
    );
  };
  const remove = () => void run(() => deleteUserAvatar(me.name), 'users.identity.avatar_removed', 'users.identity.avatar_remove_failed', () => {});

  return (
    <fieldset className="stack" data-testid="user-appearance">
      <legend>{t('users.identity.title')}</legend>
      <div className="row">
        <span data-testid="user-avatar" data-shown={avatar ? 'true' : 'false'}>
          <Avatar name={me.name} src={avatar} fallback={me.emoji ?? undefined} size="xl" />
        </span>
        {me.name !== SELF_ALIAS && (
          <>
            <input
              ref={picker}
              type="file"
              hidden
              accept={AVATAR_TYPES.join(',')}
              data-testid="user-avatar-file"
              onChange={(event) => {
                const file = event.target.files?.[0];
                event.target.value = '';
                if (file) upload(file);
              }}
            />
            <button type="button" disabled={busy} data-testid="user-avatar-upload" onClick={() => picker.current?.click()}>
              {t('users.identity.avatar_upload')}
            </button>
            {me.has_avatar && (
              <button type="button" className="danger" disabled={busy} data-testid="user-avatar-remove" onClick={remove}>
                {t('users.identity.avatar_remove')}
              </button>
            )}
          </>
        )}
      </div>
      <div className="row">
        <label className="field grow">
          <span>{t('users.identity.emoji')}</span>
          <input
            data-testid="user-emoji"
            value={emoji}
            placeholder={t('users.identity.emoji_placeholder')}
            onChange={(event) => setEmoji(clampEmoji(event.target.value))}
            onKeyDown={(event) => {
              if (event.key !== 'Enter') return;
              // Enter here saves the emoji, never the whole dialog.
              event.preventDefault();
              if (!event.nativeEvent.isComposing) saveEmoji();
            }}
          />
        </label>
        <button type="button" disabled={busy} data-testid="user-emoji-save" onClick={saveEmoji}>
          {t('users.identity.emoji_save')}
        </button>
      </div>
      <p className="small muted">{t('users.identity.emoji_hint', { max: EMOJI_MAX_CHARS })}</p>
    </fieldset>
  );
}
