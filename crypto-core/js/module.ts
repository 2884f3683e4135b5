/** A vault key kept in the wasm heap: derived once, each save sealed with a fresh nonce. */
export interface VaultKeyHandle {
  /** A version 1 or 2 envelope (the key's own) that also opens with the password alone. */
  sealJson(plaintext: string): string;
  /** Opens a record of this key's salt; a wrong key fails like a wrong password. */
  openJson(envelopeJson: string): string;
  /** Wipes the key; every later call on the handle fails. */
  free(): void;
}

export interface VaultKeyClass {
  /** Fresh salt, standard parameters: a new vault or a new password. */
  derive(password: string): VaultKeyHandle;
  /** The key of an existing record (its salt and parameters); not yet checked against it. */
  forRecord(password: string, envelopeJson: string): VaultKeyHandle;
}

/**
 * The free functions of the WebAssembly crypto core under their boundary names. Every failure
 * throws the core's message as a bare string (not an Error), so String(e) is the message.
 */
export interface CryptoCoreFunctions {
  encryptVaultJson(password: string, plaintext: string): string;
  encryptVaultStrongJson(password: string, plaintext: string): string;
  /** Version 2 envelope with the given Argon2id memory (KiB) and passes. */
  encryptVaultWithParamsJson(password: string, plaintext: string, memoryKib: number, iterations: number): string;
  decryptVaultJson(password: string, envelopeJson: string): string;
  VaultKey: VaultKeyClass;
  generateRecoveryKey(): string;
  generateInviteTicketJson(): string;
  encryptInvitePayloadB64(symKeyHex: string, plaintext: string): string;
  decryptInvitePayloadJson(symKeyHex: string, payload: string): string;
  encryptFileBytesJson(file: Uint8Array): string;
  decryptFileBytes(ciphertext: Uint8Array, keyB64: string, nonceB64: string, sha256Hex: string): Uint8Array;
  /** Ed25519 over the UTF-8 bytes of `message`; a malformed key or signature is simply false. */
  verifySignature(publicKeyB64: string, message: string, signatureB64: string): boolean;
}

/** Default export of build/wasm/crypto_core.mjs; Node must pass the wasm bytes. */
export type CryptoCoreFactory = (options?: { wasmBinary?: Uint8Array }) => Promise<CryptoCoreFunctions>;

/** The failure exactly as it was thrown: the core's message, or an Error's message. For checks, never for the user. */
export function rawErrorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export const RELAY_UNREACHABLE_TEXT = 'Relay nicht erreichbar – wird gesendet, sobald die Verbindung steht';
export const RELAY_ANSWER_UNREADABLE_TEXT = 'Antwort des Relays unlesbar';

/** The core's fixed English prefixes as the user reads them. */
const CORE_PREFIXES: readonly (readonly [string, string])[] = [
  ['MLS protocol error: ', 'MLS-Protokollfehler: '],
  ['Cryptographic error: ', 'Kryptografiefehler: '],
  ['Vault error: ', 'Tresorfehler: '],
  ['Group not found: ', 'Gruppe nicht gefunden: '],
  ['Serialization error: ', 'Formatfehler: '],
  ['Invalid padding', 'Ungültiges Padding'],
  ['Error: ', 'Fehler: '],
];

/** Details of the core that users meet often enough to read them in German. */
const CORE_DETAILS: Readonly<Record<string, string>> = {
  'falsches Passwort oder beschaedigter Tresor': 'Falsches Passwort oder beschädigter Tresor',
  'unsupported vault version': 'Tresor-Version wird nicht unterstützt',
  'unsupported KDF parameters': 'Tresor beschädigt (unbekannte Schlüsselparameter)',
};

/** What browsers say when a request never got an answer (Chromium, Firefox, Safari). */
const TRANSPORT_FAILURE =
  /^(Failed to fetch|NetworkError|Load failed|Network request failed|The (operation|upload) timed out|signal timed out)/i;

/**
 * The text of any failure as the user reads it: German throughout. Browser transport texts become
 * the relay's reachability, unreadable answers say so, and the core's English prefixes (and its
 * common vault details) are translated; the detail of a rarer core error stays as it is.
 */
export function coreErrorText(error: unknown): string {
  const raw = rawErrorText(error);
  const name = error instanceof Error || error instanceof DOMException ? error.name : '';
  if (name === 'TimeoutError' || name === 'AbortError' || (name === 'TypeError' && TRANSPORT_FAILURE.test(raw)))
    return RELAY_UNREACHABLE_TEXT;
  if (TRANSPORT_FAILURE.test(raw)) return RELAY_UNREACHABLE_TEXT;
  if (name === 'SyntaxError' || /^SyntaxError: /.test(raw)) return RELAY_ANSWER_UNREADABLE_TEXT;
  for (const [english, german] of CORE_PREFIXES) {
    if (!raw.startsWith(english)) continue;
    const detail = raw.slice(english.length);
    return german + (CORE_DETAILS[detail] ?? detail);
  }
  return raw;
}
