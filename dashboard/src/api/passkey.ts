// Passkey sign-in and enrolment. The daemon speaks the JSON form of the
// WebAuthn options and credentials, with binary fields as base64url text; the
// browser API wants and returns bytes, so the fields are converted both ways.

import { postJson, storeToken } from './client';
import type { LoginAnswer } from './client';

type Json = Record<string, unknown>;

interface CeremonyOptions {
  ceremony_id?: string;
  options?: { publicKey?: Json };
}

export function passkeysSupported(): boolean {
  return typeof window !== 'undefined' && typeof window.PublicKeyCredential === 'function' && !!navigator.credentials;
}

export function base64UrlToBytes(text: string): Uint8Array {
  const base64 = text.replace(/-/g, '+').replace(/_/g, '/');
  const binary = atob(base64 + '='.repeat((4 - (base64.length % 4)) % 4));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function bytesToBase64Url(buffer: ArrayBuffer | ArrayBufferView): string {
  const bytes = buffer instanceof ArrayBuffer ? new Uint8Array(buffer) : new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 1) binary += String.fromCharCode(bytes[i]);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

const bytesOf = (value: unknown) => (typeof value === 'string' ? base64UrlToBytes(value) : value);

const withCredentialIds = (list: unknown) =>
  Array.isArray(list) ? list.map((item: Json) => ({ ...item, id: bytesOf(item.id) })) : list;

/** Request options for the browser: challenge and allowed credential ids as bytes. */
export function requestOptionsOf(publicKey: Json): PublicKeyCredentialRequestOptions {
  return {
    ...publicKey,
    challenge: bytesOf(publicKey.challenge),
    allowCredentials: withCredentialIds(publicKey.allowCredentials),
  } as unknown as PublicKeyCredentialRequestOptions;
}

/** Creation options for the browser: challenge, user id and excluded credential ids as bytes. */
export function creationOptionsOf(publicKey: Json): PublicKeyCredentialCreationOptions {
  const user = (publicKey.user ?? {}) as Json;
  return {
    ...publicKey,
    challenge: bytesOf(publicKey.challenge),
    user: { ...user, id: bytesOf(user.id) },
    excludeCredentials: withCredentialIds(publicKey.excludeCredentials),
  } as unknown as PublicKeyCredentialCreationOptions;
}

/** The JSON form of a credential the browser returned, every binary field as base64url. */
export function credentialJson(credential: PublicKeyCredential): Json {
  const response = credential.response as AuthenticatorResponse & Record<string, unknown>;
  const encoded: Json = { clientDataJSON: bytesToBase64Url(response.clientDataJSON) };
  for (const field of ['authenticatorData', 'signature', 'attestationObject'] as const) {
    const value = response[field];
    if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) encoded[field] = bytesToBase64Url(value);
  }
  const handle = response.userHandle;
  if (handle instanceof ArrayBuffer || ArrayBuffer.isView(handle)) encoded.userHandle = bytesToBase64Url(handle);
  const getTransports = response.getTransports;
  if (typeof getTransports === 'function') encoded.transports = (getTransports as () => string[]).call(response);
  return {
    id: credential.id,
    rawId: bytesToBase64Url(credential.rawId),
    type: credential.type,
    response: encoded,
    clientExtensionResults: credential.getClientExtensionResults?.() ?? {},
    authenticatorAttachment: credential.authenticatorAttachment ?? undefined,
  };
}

function publicKeyOf(answer: CeremonyOptions): Json {
  const publicKey = answer.options?.publicKey;
  if (typeof publicKey !== 'object' || publicKey === null) throw new Error('The server sent no passkey options');
  return publicKey;
}

/** Signs in with a passkey; stores the issued token. Browser errors pass through unchanged. */
export async function passkeySignIn(): Promise<LoginAnswer> {
  const begin = await postJson<CeremonyOptions>('/api/auth/passkey/authentication-options', {});
  const credential = (await navigator.credentials.get({ publicKey: requestOptionsOf(publicKeyOf(begin)) })) as PublicKeyCredential | null;
  if (credential === null) throw new Error('No passkey was chosen');
  const answer = await postJson<LoginAnswer>('/api/auth/passkey/authentication-verify', {
    ceremony_id: begin.ceremony_id,
    credential: credentialJson(credential),
  });
  if (answer.ok === true && typeof answer.token === 'string' && answer.token) storeToken(answer.token);
  return answer;
}

/** Enrols a new passkey for the signed-in user under a label. */
export async function passkeyRegister(label: string): Promise<unknown> {
  const begin = await postJson<CeremonyOptions>('/api/auth/passkey/registration-options', {});
  const credential = (await navigator.credentials.create({ publicKey: creationOptionsOf(publicKeyOf(begin)) })) as PublicKeyCredential | null;
  if (credential === null) throw new Error('No passkey was created');
  return postJson('/api/auth/passkey/registration-verify', {
    ceremony_id: begin.ceremony_id,
    credential: credentialJson(credential),
    label,
  });
}
