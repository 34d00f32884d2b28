// An image the daemon serves only with the client's credentials, as an
// object address that lives as long as the component showing it.

import { useEffect, useState } from 'react';
import { type QueryKey, useQuery } from '@tanstack/react-query';
import { type ReadName, readOptions } from './cachePolicy';
import { fetchAuthenticatedImage } from './client';

/** An empty path loads nothing. */
export function useAuthenticatedImage(path: string): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (path === '') return undefined;
    const controller = new AbortController();
    let objectUrl: string | null = null;
    fetchAuthenticatedImage(path, controller.signal)
      .then((blob) => {
        objectUrl = URL.createObjectURL(blob);
        setUrl(objectUrl);
      })
      .catch(() => setUrl(null));
    return () => {
      controller.abort();
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [path]);
  return url;
}

/**
 * The same image kept in the cache under `key` for as long as the named
 * policy says, so that every view showing it shares one download. Each view
 * gets an object address of the bytes now held, revoked when the bytes change
 * or the view goes away. A disabled read loads and shows nothing.
 */
export function useCachedAuthenticatedImage(key: QueryKey, path: string, policy: ReadName, enabled: boolean): string | null {
  const read = useQuery({ queryKey: key, queryFn: ({ signal }) => fetchAuthenticatedImage(path, signal), ...readOptions(policy, { enabled }) });
  const bytes = enabled ? read.data : undefined;
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!bytes) {
      setUrl(null);
      return undefined;
    }
    const made = URL.createObjectURL(bytes);
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [bytes]);
  return url;
}
