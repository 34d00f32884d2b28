// An image the daemon serves only with the client's credentials, as an
// object address that lives as long as the component showing it.

import { useEffect, useState } from 'react';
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
