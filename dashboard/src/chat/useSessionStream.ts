// Runs the session watch while the view asks for it; changing agent or
// session starts a fresh watch with no events.

import { useEffect, useState, useSyncExternalStore } from 'react';
import { openSocket } from './openSocket';
import { SessionStream, type SessionStreamState } from './sessionStream';

const IDLE: SessionStreamState = { events: [], attached: false, error: null };
const idleSubscribe = () => () => {};


export function useSessionStream(agentId: string | null, sessionId: string | null, enabled: boolean): SessionStreamState {
  const [stream, setStream] = useState<SessionStream | null>(null);
  useEffect(() => {
    if (!enabled || !agentId || !sessionId) {
      setStream(null);
      return undefined;
    }
    const watch = new SessionStream(agentId, sessionId, openSocket);
    setStream(watch);
    watch.start();
    return () => watch.stop();
  }, [agentId, sessionId, enabled]);
  return useSyncExternalStore(stream?.subscribe ?? idleSubscribe, stream?.getState ?? (() => IDLE));
}
