// One conversation with one agent in one session: loads the stored history,
// keeps the chat socket alive, sends turns and slash commands over it, folds
// the streamed frames into the transcript and falls back to the blocking HTTP
// send when the socket is unusable.
//
// The class holds no framework state: the page subscribes to it and renders
// `state`. Everything runs on the page's single event loop; every late answer
// is checked against the current agent and session before it is applied.

import { ApiError, errorDisplay } from '../api/client';
import type { SkillOutput } from '../shell/preferences';
import type {
  AttachmentRef,
  MentionRef,
  MessageAnswer,
  MessageRequest,
  SessionAnswer,
  SlashCommand,
} from '../api/endpoints';
import { ChatSocket, type SocketLike, chatSocketPath } from './chatSocket';
import { LOCAL_COMMANDS, localCommandAnswer } from './commands';
import {
  type Frame,
  numberOr,
  text,
  withError,
  withLateResponse,
  withResponse,
  withToolEnd,
  withToolResult,
  toolOutputOf,
  withToolStart,
} from './frames';
import { MessageCache } from './messageCache';
import {
  type AnnouncedApproval,
  type ChatEntry,
  approvalFromToolResult,
  convertHistory,
  newEntryId,
  parseMentions,
  resultText,
} from './transcript';

export const SILENCE_FALLBACK_MS = 180_000;
export const LATE_RESPONSE_WINDOW_MS = 30_000;
export const COMMAND_TIMEOUT_MS = 30_000;
export const COMPACTION_TIMEOUT_MS = 300_000;
export const NOTICE_MS = 2_000;

export interface AgentInfo {
  id: string;
  name: string;
  state?: string;
  model_name?: string;
  model_provider?: string;
}

export interface ConversationDeps {
  openSocket(path: string): SocketLike;
  /** Reads a stored session; `fresh` bypasses any cached copy. */
  getSession(agentId: string, sessionId: string | null, fresh?: boolean): Promise<SessionAnswer>;
  sendMessage(agentId: string, request: MessageRequest): Promise<MessageAnswer>;
  stopAgent(agentId: string): Promise<unknown>;
  clearHistory(agentId: string): Promise<unknown>;
  inject?(agentId: string, message: string, sessionId: string): Promise<{ injected?: boolean }>;
  translate(key: string, fallback: string, values?: Record<string, unknown>): string;
  scheduleFrame?(callback: () => void): () => void;
  now?(): number;
}

export interface ConversationCallbacks {
  onError?(text: string): void;
  onSessionAdopted?(agentId: string, sessionId: string): void;
  onSessionCreated?(agentId: string, sessionId: string): void;
  onSessionGone?(agentId: string, sessionId: string): void;
  onAgentsChanged?(): void;
  onApproval?(agentId: string, approval: AnnouncedApproval): void;
  /** A tool result or a saved memory for the shell's output feed. */
  onOutput?(output: SkillOutput): void;
}

export interface CanvasFrame {
  canvas_id: string;
  html: string;
  title: string;
}

export interface ConversationState {
  agentId: string | null;
  sessionId: string | null;
  transcript: ChatEntry[];
  loading: boolean;
  connected: boolean;
  announcement: string;
  announcementNonce: number;
  compactedSummary: string | null;
  compactionCursor: number;
  isCompacting: boolean;
  canvas: CanvasFrame | null;
  queued: QueuedMessage | null;
  notice: string;
}

/** The one message kept to be sent when the running turn ends. */
export interface QueuedMessage {
  text: string;
  radurId: string;
  sessionId: string | null;
}

export type SteerOutcome = 'sent' | 'queued' | 'failed';

type FrameListener = (frame: Frame) => void;

interface TurnTracker {
  responded: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  detach: () => void;
}

interface Pending {
  text: string | null;
  thinking: string | null;
  cancel: (() => void) | null;
}

export class Conversation {
  readonly cache: MessageCache<ChatEntry[]>;
  private state: ConversationState = {
    agentId: null,
    sessionId: null,
    transcript: [],
    loading: false,
    connected: false,
    announcement: '',
    announcementNonce: 0,
    compactedSummary: null,
    compactionCursor: 0,
    isCompacting: false,
    canvas: null,
    queued: null,
    notice: '',
  };
  private readonly listeners = new Set<() => void>();
  private readonly loadingAgents = new Set<string>();
  private commands: SlashCommand[] | null = null;
  private agents: AgentInfo[] = [];
  private thinking = false;
  private showThinking = true;

  // The socket of the current (agent, session) pair and who listens to its frames.
  private socket: ChatSocket | null = null;
  private readonly frameListeners = new Set<FrameListener>();
  private dropHook: (() => void) | null = null;
  private readonly waiters = new Set<() => void>();

  private readonly turns = new Map<string, TurnTracker>();
  private readonly pending = new Map<string, Pending>();
  private silenceRestart: (() => void) | null = null;
  private noticeTimer: ReturnType<typeof setTimeout> | null = null;
  /** The session a session-less conversation is moving to; a queued message waits for the move. */
  private adoptedTo: { agentId: string; sessionId: string } | null = null;

  constructor(
    private readonly deps: ConversationDeps,
    private callbacks: ConversationCallbacks = {},
    cache?: MessageCache<ChatEntry[]>,
  ) {
    this.cache = cache ?? new MessageCache<ChatEntry[]>(deps.now);
  }

  // ---- observation -------------------------------------------------------

  getState = (): ConversationState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  setCallbacks(callbacks: ConversationCallbacks): void {
    this.callbacks = callbacks;
  }

  setCommands(commands: SlashCommand[] | null): void {
    this.commands = commands;
  }

  setAgents(agents: AgentInfo[]): void {
    this.agents = agents;
    const known = new Set(agents.map((agent) => agent.id));
    for (const id of [...this.loadingAgents]) if (!known.has(id)) this.loadingAgents.delete(id);
  }

  setThinking(thinking: boolean, showThinking: boolean): void {
    this.thinking = thinking;
    this.showThinking = showThinking;
  }

  private update(patch: Partial<ConversationState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  private announce(announcement: string): void {
    this.update({ announcement, announcementNonce: this.state.announcementNonce + 1 });
  }

  private setLoading(agentId: string, loading: boolean): void {
    const wasLoading = this.state.loading;
    if (loading) this.loadingAgents.add(agentId);
    else this.loadingAgents.delete(agentId);
    this.update({ loading: this.state.agentId !== null && this.loadingAgents.has(this.state.agentId) });
    if (wasLoading && !this.state.loading) this.sendQueued();
  }

  /** Sends the queued message once the running turn has ended, if its target is still the one shown. */
  private sendQueued(): void {
    const queued = this.state.queued;
    if (queued === null || this.adoptedTo?.agentId === queued.radurId) return;
    this.update({ queued: null });
    const { agentId, sessionId } = this.state;
    if (queued.radurId !== agentId || (queued.sessionId !== null && queued.sessionId !== sessionId)) return;
    this.send(queued.text);
  }

  /** Keeps one message to send when the running turn ends; false when one is already queued. */
  queue(text: string): boolean {
    const agentId = this.state.agentId;
    if (this.state.queued !== null || agentId === null || text.trim() === '') return false;
    this.update({ queued: { text, radurId: agentId, sessionId: this.state.sessionId } });
    return true;
  }

  cancelQueued(): void {
    if (this.state.queued !== null) this.update({ queued: null });
  }

  private showNotice(notice: string): void {
    if (this.noticeTimer !== null) clearTimeout(this.noticeTimer);
    this.update({ notice });
    this.noticeTimer = setTimeout(() => {
      this.noticeTimer = null;
      this.update({ notice: '' });
    }, NOTICE_MS);
  }

  /** Hands text to the running turn; falls back to queueing when the daemon cannot take it now. */
  async steer(rawText: string, effectiveSession: string | null): Promise<SteerOutcome> {
    const text = rawText.trim();
    const agentId = this.state.agentId;
    if (agentId === null || text === '') return 'failed';
    const fallBack = (): SteerOutcome => {
      if (this.state.queued === null && this.queue(text)) {
        this.showNotice(this.t('chat.steer_fallback', "Couldn't steer — queued instead"));
        return 'queued';
      }
      this.callbacks.onError?.(this.t('chat.steer_failed', "Couldn't steer the running turn"));
      return 'failed';
    };
    if (effectiveSession === null || !this.deps.inject) return fallBack();
    try {
      const answer = await this.deps.inject(agentId, text, effectiveSession);
      if (answer.injected === true) {
        this.showNotice(this.t('chat.steer_sent', 'Steered the running turn'));
        return 'sent';
      }
      return fallBack();
    } catch (error) {
      if (error instanceof ApiError && (error.status === 503 || error.code === 'backpressure')) return fallBack();
      this.callbacks.onError?.(this.t('chat.steer_failed', "Couldn't steer the running turn"));
      return 'failed';
    }
  }

  /** Applies a transcript change for an agent: to the screen when it is shown, else to its cached session-less entry. */
  private editTranscript(agentId: string, edit: (entries: ChatEntry[]) => ChatEntry[]): void {
    if (agentId === this.state.agentId) {
      this.update({ transcript: edit(this.state.transcript) });
      return;
    }
    const key = MessageCache.key(agentId, null);
    const cached = this.cache.get(key);
    if (cached) this.cache.set(key, edit(cached));
  }

  private editEntry(agentId: string, entryId: string, edit: (entry: ChatEntry) => ChatEntry): void {
    this.editTranscript(agentId, (entries) => entries.map((entry) => (entry.id === entryId ? edit(entry) : entry)));
  }

  private append(agentId: string, ...entries: ChatEntry[]): void {
    this.editTranscript(agentId, (current) => [...current, ...entries]);
  }

  private systemEntry(content: string): ChatEntry {
    return { id: newEntryId('sys', this.now()), role: 'system', content, timestamp: new Date(this.now()) };
  }

  private userEntry(content: string, attachments: AttachmentRef[] = []): ChatEntry {
    return {
      id: newEntryId('user', this.now()),
      role: 'user',
      content,
      timestamp: new Date(this.now()),
      images: attachments,
    };
  }

  private now(): number {
    return this.deps.now ? this.deps.now() : Date.now();
  }

  private t(key: string, fallback: string, values?: Record<string, unknown>): string {
    return this.deps.translate(key, fallback, values);
  }

  // ---- opening a conversation -------------------------------------------

  /** Shows the conversation of an agent and route session; a reload counter above 0 bypasses the cache. */
  open(agentId: string | null, sessionId: string | null, reloadCounter = 0): void {
    const { agentId: oldAgent, sessionId: oldSession, transcript } = this.state;
    if (oldAgent !== null && transcript.length > 0) this.cache.set(MessageCache.key(oldAgent, oldSession), transcript);
    const adopted = this.adoptedTo;
    this.adoptedTo = null;
    const queued = this.state.queued;
    if (queued !== null && (agentId !== oldAgent || sessionId !== oldSession)) {
      if (adopted !== null && adopted.agentId === agentId && adopted.sessionId === sessionId) {
        // The conversation only moved to the session its first turn created: the message still belongs here.
        this.update({ queued: { ...queued, sessionId } });
      } else {
        this.update({ queued: null });
        this.callbacks.onError?.(this.t('chat.queued_discarded', 'Queued message discarded — the target changed'));
      }
    }
    this.teardownSocket();
    this.update({
      agentId,
      sessionId,
      loading: agentId !== null && this.loadingAgents.has(agentId),
      canvas: null,
      isCompacting: false,
    });
    if (agentId === null) {
      this.update({ transcript: [], compactedSummary: null, compactionCursor: 0 });
      return;
    }
    this.connect();
    const key = MessageCache.key(agentId, sessionId);
    if (reloadCounter === 0) {
      const cached = this.cache.get(key);
      if (cached && cached.length > 0) {
        this.update({ transcript: cached });
        return;
      }
    } else {
      this.cache.delete(key);
    }
    this.update({ transcript: [], compactedSummary: null, compactionCursor: 0 });
    void this.loadHistory(agentId, sessionId);
  }

  private isCurrent(agentId: string, sessionId: string | null): boolean {
    return this.state.agentId === agentId && this.state.sessionId === sessionId;
  }

  private async loadHistory(agentId: string, sessionId: string | null): Promise<void> {
    this.setLoading(agentId, true);
    try {
      const answer = await this.deps.getSession(agentId, sessionId);
      if (!this.isCurrent(agentId, sessionId)) return;
      this.takeSummary(answer);
      const messages = answer.messages ?? [];
      if (messages.length > 0) {
        const entries = convertHistory(messages, () => new Date(this.now()));
        this.cache.set(MessageCache.key(agentId, sessionId), entries);
        this.update({ transcript: entries });
      }
    } catch (error) {
      if (!this.isCurrent(agentId, sessionId)) return;
      const gone =
        sessionId !== null && error instanceof ApiError && (error.code === 'session_radur_mismatch' || error.status === 404);
      if (gone) this.callbacks.onSessionGone?.(agentId, sessionId);
      else this.callbacks.onError?.(errorDisplay(error, this.t('common.error', 'Error')));
    } finally {
      this.setLoading(agentId, false);
    }
  }

  // ---- the chat socket ---------------------------------------------------

  private connect(): void {
    const { agentId, sessionId } = this.state;
    if (agentId === null) return;
    const socket = new ChatSocket(this.deps.openSocket, chatSocketPath(agentId, sessionId), {
      onOpen: () => {
        this.update({ connected: true });
        if (!this.state.loading) this.sendQueued();
      },
      onFrame: (frame) => {
        this.silenceRestart?.();
        for (const listener of [...this.frameListeners]) listener(frame);
      },
      onClose: () => {
        this.update({ connected: false });
        const drop = this.dropHook;
        this.dropHook = null;
        drop?.();
        this.abortWaiters();
      },
      announce: (text) => this.announce(text),
      onError: (text) => this.callbacks.onError?.(text),
    });
    this.socket = socket;
    socket.connect();
  }

  private abortWaiters(): void {
    for (const abort of [...this.waiters]) abort();
    this.waiters.clear();
  }

  private socketOpen(): boolean {
    return this.state.connected && this.socket !== null && this.socket.isOpen();
  }

  /** Called when the page becomes visible or the browser comes online. */
  wake(): void {
    if (this.state.agentId !== null) this.socket?.wake(this.state.loading);
  }

  private teardownSocket(): void {
    this.socket?.teardown();
    this.socket = null;
    this.dropHook = null;
    const agentId = this.state.agentId;
    if (agentId !== null) this.tearDownTurn(agentId);
    this.abortWaiters();
    this.frameListeners.clear();
    if (this.state.connected) this.update({ connected: false });
  }

  /** Leaves the page: closes the socket and stops every timer. */
  dispose(): void {
    if (this.noticeTimer !== null) clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
    const { agentId, sessionId, transcript } = this.state;
    if (agentId !== null && transcript.length > 0) this.cache.set(MessageCache.key(agentId, sessionId), transcript);
    this.teardownSocket();
  }

  // ---- sending -----------------------------------------------------------

  /** Sends the composer's text: a slash command or a chat turn. */
  send(rawText: string, attachments: AttachmentRef[] = []): void {
    const trimmed = rawText.trim();
    if (trimmed === '' && attachments.length === 0) return;
    const agentId = this.state.agentId;
    if (trimmed.startsWith('/')) {
      const word = trimmed.slice(1).split(/\s+/, 1)[0];
      const args = trimmed.slice(1 + word.length).trim();
      const known = this.commands;
      if (known === null) {
        this.appendToCurrent(this.userEntry(trimmed), this.systemEntry(this.t('chat.commands_loading', 'Loading commands — press Enter again in a moment.')));
        return;
      }
      if (LOCAL_COMMANDS.has(word)) {
        this.runLocalCommand(word, trimmed);
        return;
      }
      const backend = known.find((command) => command.exec === 'backend' && command.cmd.replace(/^\//, '') === word);
      if (backend && agentId !== null) {
        this.append(agentId, this.userEntry(trimmed));
        if (this.socketOpen()) this.runBackendCommand(agentId, word, args);
        else this.append(agentId, this.systemEntry(this.t('chat.ws_not_connected', 'WebSocket not connected. Please refresh the page.')));
        return;
      }
    }
    if (agentId === null) return;
    this.sendTurn(agentId, trimmed, attachments);
  }

  private appendToCurrent(...entries: ChatEntry[]): void {
    this.update({ transcript: [...this.state.transcript, ...entries] });
  }

  private runLocalCommand(word: string, typed: string): void {
    const agentId = this.state.agentId;
    if (word === 'clear') {
      void this.clearHistory();
      return;
    }
    const answer = localCommandAnswer(word, { commands: this.commands ?? [], agents: this.agents, agentId }, (key, fallback) =>
      this.t(key, fallback),
    );
    this.appendToCurrent(this.userEntry(typed), this.systemEntry(answer));
  }

  /** Runs one backend command over the socket; its waiter ends on the result, a timeout or a dropped socket. */
  private runBackendCommand(agentId: string, command: string, args: string): void {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let finished = false;
    const finish = () => {
      finished = true;
      if (timer !== null) clearTimeout(timer);
      this.frameListeners.delete(listener);
      this.waiters.delete(abort);
    };
    const fail = () => {
      if (finished) return;
      finish();
      if (command === 'compact') this.update({ isCompacting: false });
      this.append(agentId, this.systemEntry(this.t('chat.command_timeout', 'Command timed out or connection dropped — please try again.')));
    };
    const abort = () => fail();
    const arm = (ms: number) => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(fail, ms);
    };
    const listener: FrameListener = (frame) => {
      const type = frame.type;
      const message = text(frame.message) ?? text(frame.content) ?? '';
      if (command === 'compact') {
        if (type === 'compaction:started') {
          this.update({ isCompacting: true });
          this.append(agentId, this.systemEntry(text(frame.message) ?? 'Compaction started…'));
          arm(COMPACTION_TIMEOUT_MS);
        } else if (type === 'compaction:complete' || type === 'compaction:error') {
          finish();
          this.update({ isCompacting: false });
          this.append(agentId, this.systemEntry(message));
          if (type === 'compaction:complete') void this.refreshSummary(agentId, this.state.sessionId);
        }
        return;
      }
      if (type !== 'command_result' && type !== 'error') return;
      finish();
      if (command === 'new' || command === 'reset') this.editTranscript(agentId, () => [this.systemEntry(message)]);
      else this.append(agentId, this.systemEntry(message));
      if (command === 'model') this.callbacks.onAgentsChanged?.();
      const sessionId = text(frame.session_id);
      if (command === 'new' && sessionId) this.callbacks.onSessionCreated?.(agentId, sessionId);
    };
    this.frameListeners.add(listener);
    this.waiters.add(abort);
    arm(COMMAND_TIMEOUT_MS);
    try {
      this.socket!.send({ type: 'command', command, args });
    } catch {
      fail();
    }
  }

  // The compaction summary and cursor of a session read.
  private takeSummary(answer: SessionAnswer): void {
    this.update({
      compactedSummary: text(answer.compacted_summary) ?? null,
      compactionCursor: numberOr(answer.compaction_cursor, 0) ?? 0,
    });
  }

  private async refreshSummary(agentId: string, sessionId: string | null): Promise<void> {
    try {
      const answer = await this.deps.getSession(agentId, sessionId);
      if (!this.isCurrent(agentId, sessionId)) return;
      this.takeSummary(answer);
    } catch {
      // The summary stays as it was; the transcript already says the compaction ended.
    }
  }

  private sendTurn(agentId: string, message: string, attachments: AttachmentRef[]): void {
    const mentions = parseMentions(message, this.agents);
    const placeholder: ChatEntry = {
      id: newEntryId('bot', this.now()),
      role: 'assistant',
      content: '',
      timestamp: new Date(this.now()),
      isStreaming: true,
      tools: [],
    };
    this.append(agentId, this.userEntry(message, attachments), placeholder);
    this.update({ canvas: null });
    this.setLoading(agentId, true);
    const routeSession = this.state.sessionId;
    const request: MessageRequest = {
      message,
      thinking: this.thinking,
      show_thinking: this.showThinking,
      session_id: routeSession,
      attachments,
      mentions,
    };
    if (!this.socketOpen()) {
      void this.httpSend(agentId, routeSession, placeholder.id, request);
      return;
    }
    this.tearDownTurn(agentId);
    const tracker: TurnTracker = { responded: false, timer: null, detach: () => {} };
    this.turns.set(agentId, tracker);
    const listener: FrameListener = (frame) => this.onTurnFrame(agentId, routeSession, placeholder.id, tracker, frame);
    this.frameListeners.add(listener);
    tracker.detach = () => {
      this.frameListeners.delete(listener);
      if (tracker.timer !== null) clearTimeout(tracker.timer);
      tracker.timer = null;
      if (this.silenceRestart === restart) this.silenceRestart = null;
      if (this.turns.get(agentId) === tracker) this.turns.delete(agentId);
    };
    const fallBack = () => {
      if (tracker.responded) return;
      tracker.responded = true;
      tracker.detach();
      this.discardPending(placeholder.id);
      void this.httpSend(agentId, routeSession, placeholder.id, request);
    };
    const restart = () => {
      if (tracker.responded) return;
      if (tracker.timer !== null) clearTimeout(tracker.timer);
      tracker.timer = setTimeout(fallBack, SILENCE_FALLBACK_MS);
    };
    this.dropHook = fallBack;
    const frame: Record<string, unknown> = {
      type: 'message',
      content: message,
      thinking: this.thinking,
      show_thinking: this.showThinking,
      message_id: placeholder.id,
    };
    if (attachments.length > 0) frame.attachments = attachments;
    if (mentions.length > 0) frame.mentions = mentions satisfies MentionRef[];
    try {
      this.socket!.send(frame);
    } catch {
      this.dropHook = null;
      fallBack();
      return;
    }
    this.silenceRestart = restart;
    restart();
  }

  /** Ends the agent's running turn (if any) without touching its bubble. */
  private endTurn(agentId: string): void {
    const tracker = this.turns.get(agentId);
    if (!tracker) return;
    tracker.responded = true;
    tracker.detach();
  }

  /** Tears a turn down when its conversation goes away: the bubble stops streaming and loading ends. */
  private tearDownTurn(agentId: string): void {
    const tracker = this.turns.get(agentId);
    if (!tracker) return;
    const wasOpen = !tracker.responded;
    this.endTurn(agentId);
    if (wasOpen) {
      this.editTranscript(agentId, (entries) =>
        entries.map((entry) => (entry.isStreaming ? { ...entry, isStreaming: false } : entry)),
      );
      this.setLoading(agentId, false);
    }
  }

  private async httpSend(agentId: string, routeSession: string | null, placeholderId: string, request: MessageRequest): Promise<void> {
    try {
      const answer = await this.deps.sendMessage(agentId, request);
      this.editEntry(agentId, placeholderId, (entry) => ({
        ...entry,
        content: answer.response ?? '',
        isStreaming: false,
        error: undefined,
        errorCode: undefined,
        tokens: { input: answer.input_tokens ?? 0, output: answer.output_tokens ?? 0 },
        cost: answer.cost,
        currency: answer.currency,
        cost_usd: answer.cost_usd,
        memories_saved: answer.memories_saved ?? entry.memories_saved,
        memories_used: answer.memories_used ?? entry.memories_used,
        thinking: text(answer.thinking) ?? entry.thinking,
        thinkingCollapsed: entry.thinkingCollapsed ?? true,
      }));
      const agentName = this.agents.find((agent) => agent.id === agentId)?.name;
      for (const memory of answer.memories_saved ?? []) {
        if (typeof memory === 'string') this.callbacks.onOutput?.({ skillName: 'memory', agentId, agentName, content: memory });
      }
      this.adoptSession(agentId, routeSession, answer.session_id);
    } catch (error) {
      this.editEntry(agentId, placeholderId, (entry) => ({
        ...entry,
        isStreaming: false,
        error: (error instanceof Error && error.message) || 'Unknown error',
        errorCode: error instanceof ApiError ? error.code : undefined,
      }));
    } finally {
      this.setLoading(agentId, false);
    }
  }

  /** Moves a session-less conversation to the session the server used for its first turn. */
  private adoptSession(agentId: string, sentWithSession: string | null, sessionId: unknown): void {
    if (typeof sessionId !== 'string' || sessionId === '') return;
    if (this.state.agentId !== agentId || this.state.sessionId !== null || sentWithSession !== null) return;
    this.cache.set(MessageCache.key(agentId, sessionId), this.state.transcript);
    if (!this.callbacks.onSessionAdopted) return;
    this.adoptedTo = { agentId, sessionId };
    this.callbacks.onSessionAdopted(agentId, sessionId);
  }

  // ---- frames of a turn --------------------------------------------------

  private onTurnFrame(agentId: string, routeSession: string | null, placeholderId: string, tracker: TurnTracker, frame: Frame): void {
    const type = frame.type;
    const messageId = text(frame.message_id);
    if ((type === 'response' || type === 'silent_complete' || type === 'error') && messageId && messageId !== placeholderId) {
      this.onOtherBubble(agentId, routeSession, messageId, frame);
      return;
    }
    switch (type) {
      case 'text_delta':
      case 'thinking_delta':
        this.bufferDelta(agentId, placeholderId, type === 'text_delta' ? 'text' : 'thinking', text(frame.content) ?? '');
        return;
      case 'typing':
        if (frame.state === 'stop') {
          this.flush(agentId, placeholderId);
          this.editEntry(agentId, placeholderId, (entry) => ({ ...entry, isStreaming: false }));
        }
        return;
      case 'tool_start': {
        const callId = text(frame.id) ?? newEntryId('tool', this.now());
        this.editEntry(agentId, placeholderId, (entry) => withToolStart(entry, frame, callId));
        return;
      }
      case 'tool_end':
        this.editEntry(agentId, placeholderId, (entry) => withToolEnd(entry, frame));
        return;
      case 'tool_result': {
        this.editEntry(agentId, placeholderId, (entry) => withToolResult(entry, frame));
        const output = toolOutputOf(frame, agentId);
        if (output) this.callbacks.onOutput?.(output);
        const approval = approvalFromToolResult(frame, resultText(frame.result));
        if (approval) this.callbacks.onApproval?.(agentId, approval);
        return;
      }
      case 'canvas':
        this.update({
          canvas: { canvas_id: String(frame.canvas_id ?? ''), html: text(frame.html) ?? '', title: text(frame.title) ?? '' },
        });
        return;
      case 'silent_complete':
        this.discardPending(placeholderId);
        this.editTranscript(agentId, (entries) => entries.filter((entry) => entry.id !== placeholderId));
        this.setLoading(agentId, false);
        this.endTurn(agentId);
        this.update({ canvas: null });
        return;
      case 'error': {
        this.flush(agentId, placeholderId);
        this.editEntry(agentId, placeholderId, (entry) => withError(entry, frame));
        this.setLoading(agentId, false);
        this.update({ canvas: null });
        tracker.responded = true;
        if (tracker.timer !== null) clearTimeout(tracker.timer);
        tracker.timer = setTimeout(() => tracker.detach(), LATE_RESPONSE_WINDOW_MS);
        return;
      }
      case 'response': {
        const streamed = this.discardPending(placeholderId);
        this.editEntry(agentId, placeholderId, (entry) => withResponse(entry, frame, streamed));
        this.adoptSession(agentId, routeSession, frame.session_id);
        this.setLoading(agentId, false);
        this.endTurn(agentId);
        this.update({ canvas: null });
        return;
      }
      default:
        return;
    }
  }

  private onOtherBubble(agentId: string, routeSession: string | null, messageId: string, frame: Frame): void {
    if (frame.type === 'silent_complete') {
      this.editTranscript(agentId, (entries) => entries.filter((entry) => entry.id !== messageId));
      return;
    }
    if (frame.type === 'error') {
      this.editEntry(agentId, messageId, (entry) => withError(entry, frame));
      return;
    }
    this.editEntry(agentId, messageId, (entry) => withLateResponse(entry, frame));
    this.adoptSession(agentId, routeSession, frame.session_id);
  }

  // ---- streamed text, written at most once per frame --------------------

  private bufferDelta(agentId: string, entryId: string, field: 'text' | 'thinking', delta: string): void {
    let pending = this.pending.get(entryId);
    if (!pending) {
      pending = { text: null, thinking: null, cancel: null };
      this.pending.set(entryId, pending);
    }
    const entry = this.findEntry(agentId, entryId);
    if (field === 'text') pending.text = (pending.text ?? entry?.content ?? '') + delta;
    else pending.thinking = (pending.thinking ?? entry?.thinking ?? '') + delta;
    if (pending.cancel === null) {
      const schedule = this.deps.scheduleFrame ?? ((callback: () => void) => {
        const handle = setTimeout(callback, 16);
        return () => clearTimeout(handle);
      });
      pending.cancel = schedule(() => {
        if (pending) pending.cancel = null;
        this.flush(agentId, entryId);
      });
    }
  }

  private findEntry(agentId: string, entryId: string): ChatEntry | undefined {
    const entries = agentId === this.state.agentId ? this.state.transcript : this.cache.get(MessageCache.key(agentId, null));
    return entries?.find((entry) => entry.id === entryId);
  }

  private flush(agentId: string, entryId: string): void {
    const pending = this.pending.get(entryId);
    if (!pending) return;
    pending.cancel?.();
    this.pending.delete(entryId);
    this.editEntry(agentId, entryId, (entry) => {
      const next = { ...entry };
      if (pending.text !== null) next.content = pending.text;
      if (pending.thinking !== null) {
        if (entry.thinking === undefined) next.thinkingCollapsed = false;
        next.thinking = pending.thinking;
      }
      return next;
    });
  }

  /** Drops buffered deltas of a bubble; returns the streamed text they held, if any. */
  private discardPending(entryId: string): string | null {
    const pending = this.pending.get(entryId);
    if (!pending) return null;
    pending.cancel?.();
    this.pending.delete(entryId);
    return pending.text;
  }

  // ---- other operations --------------------------------------------------

  /** Ends the running turn: bubbles stop streaming, then the daemon is asked to stop (failure ignored). */
  stop(): void {
    const agentId = this.state.agentId;
    if (agentId === null) return;
    for (const entry of this.state.transcript) if (entry.isStreaming) this.flush(agentId, entry.id);
    this.editTranscript(agentId, (entries) =>
      entries.map((entry) => (entry.isStreaming ? { ...entry, isStreaming: false } : entry)),
    );
    this.setLoading(agentId, false);
    this.endTurn(agentId);
    this.deps.stopAgent(agentId).catch(() => {});
  }

  /** Keeps the first `position` entries of the transcript and forgets the cached copy. */
  truncate(position: number): void {
    const { agentId, sessionId } = this.state;
    if (agentId !== null) this.cache.delete(MessageCache.key(agentId, sessionId));
    this.update({ transcript: this.state.transcript.slice(0, Math.max(0, position)) });
  }

  /** Writes stored message indices (by entry id) into the transcript. */
  setServerIndices(indices: Map<string, number>): void {
    if (indices.size === 0) return;
    this.update({
      transcript: this.state.transcript.map((entry) =>
        indices.has(entry.id) ? { ...entry, serverIndex: indices.get(entry.id) } : entry,
      ),
    });
  }

  /** Whether a turn of the shown agent streams right now. */
  isStreaming(): boolean {
    return this.state.loading || this.state.transcript.some((entry) => entry.isStreaming);
  }

    /** Re-reads the session past every cache and shows it when the daemon has messages. */
  async reloadHistory(): Promise<void> {
    const { agentId, sessionId } = this.state;
    if (agentId === null) return;
    try {
      const answer = await this.deps.getSession(agentId, sessionId, true);
      if (!this.isCurrent(agentId, sessionId) || !answer.messages || answer.messages.length === 0) return;
      const entries = convertHistory(answer.messages, () => new Date(this.now()));
      this.cache.set(MessageCache.key(agentId, sessionId), entries);
      this.update({ transcript: entries });
    } catch {
      // The transcript on screen stays; the next reload may succeed.
    }
  }

  /** Deletes the agent's history on the daemon and empties the transcript. */
  async clearHistory(): Promise<void> {
    const { agentId, sessionId } = this.state;
    if (agentId === null) return;
    try {
      await this.deps.clearHistory(agentId);
      this.cache.delete(MessageCache.key(agentId, sessionId));
      if (this.state.agentId === agentId) this.update({ transcript: [] });
    } catch (error) {
      this.callbacks.onError?.(errorDisplay(error, this.t('common.error', 'Error')));
    }
  }
}
