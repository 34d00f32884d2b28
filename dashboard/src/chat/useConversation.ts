// Binds one Conversation to the page: the daemon calls go through the API
// client and the query cache, and the page re-renders on every state change.

import { useEffect, useRef, useSyncExternalStore } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import i18next from 'i18next';
import { READ_POLICY } from '../api/cachePolicy';
import { clearAgentHistory, getAgentSession, injectMessage, sendAgentMessage, stopAgent } from '../api/endpoints';
import { queryKeys } from '../api/queryKeys';
import { Conversation, type ConversationCallbacks } from './conversation';
import { openSocket } from './openSocket';
import { MessageCache } from './messageCache';
import type { ChatEntry } from './transcript';

/** Shared by every chat view of the page, so switching back shows a conversation at once. */
const sessionMessages = new MessageCache<ChatEntry[]>();


function scheduleFrame(callback: () => void): () => void {
  const handle = requestAnimationFrame(callback);
  return () => cancelAnimationFrame(handle);
}

export function useConversation(
  agentId: string | null,
  sessionId: string | null,
  reloadCounter: number,
  callbacks: ConversationCallbacks,
): Conversation {
  const queryClient = useQueryClient();
  const ref = useRef<Conversation | null>(null);
  if (ref.current === null) {
    ref.current = new Conversation(
      {
        openSocket,
        getSession: (agent, session, fresh) =>
          queryClient.fetchQuery({
            queryKey: queryKeys.agents.session(agent, session),
            queryFn: () => getAgentSession(agent, session),
            staleTime: fresh ? 0 : READ_POLICY.agentSession.staleTime,
          }),
        sendMessage: async (agent, request) => {
          const answer = await sendAgentMessage(agent, request);
          void queryClient.invalidateQueries({ queryKey: queryKeys.agents.session(agent, request.session_id ?? null) });
          void queryClient.invalidateQueries({ queryKey: queryKeys.agents.sessions(agent) });
          return answer;
        },
        stopAgent,
        clearHistory: clearAgentHistory,
        inject: injectMessage,
        translate: (key, fallback, values) => i18next.t(key, { defaultValue: fallback, ...values }),
        scheduleFrame,
      },
      callbacks,
      sessionMessages,
    );
  }
  const conversation = ref.current;
  conversation.setCallbacks(callbacks);

  useEffect(() => {
    conversation.open(agentId, sessionId, reloadCounter);
  }, [conversation, agentId, sessionId, reloadCounter]);

  useEffect(() => {
    const wake = () => {
      if (document.visibilityState === 'visible') conversation.wake();
    };
    const online = () => conversation.wake();
    document.addEventListener('visibilitychange', wake);
    window.addEventListener('online', online);
    return () => {
      document.removeEventListener('visibilitychange', wake);
      window.removeEventListener('online', online);
    };
  }, [conversation]);

  useEffect(() => () => conversation.dispose(), [conversation]);

  useSyncExternalStore(conversation.subscribe, conversation.getState);
  return conversation;
}
