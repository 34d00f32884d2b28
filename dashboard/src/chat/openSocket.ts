// Opens a daemon socket on the page's host, offering the bearer sub-protocol when a token is stored.

import { buildWebSocketTarget } from '../api/client';
import type { SocketLike } from './chatSocket';

export function openSocket(path: string): SocketLike {
  const target = buildWebSocketTarget(path);
  const socket = target.protocols.length > 0 ? new WebSocket(target.url, target.protocols) : new WebSocket(target.url);
  return socket as unknown as SocketLike;
}
