import type { CryptoCoreFunctions } from './module';

export interface InviteTicket {
  mailbox_id: string;
  mailbox_auth: string;
  sym_key_hex: string;
}

export type InviteFunctions = Pick<
  CryptoCoreFunctions,
  'generateInviteTicketJson' | 'encryptInvitePayloadB64' | 'decryptInvitePayloadJson'
>;

export function generateInviteTicket(core: InviteFunctions): InviteTicket {
  return JSON.parse(core.generateInviteTicketJson()) as InviteTicket;
}

/** Seals the compact JSON of one record under the ticket's key. */
export function sealInvitePayload(core: InviteFunctions, symKeyHex: string, record: unknown): string {
  return core.encryptInvitePayloadB64(symKeyHex, JSON.stringify(record));
}

/** Opens a payload and parses its record; failures (foreign or damaged payloads) throw. */
export function openInvitePayload<T>(core: InviteFunctions, symKeyHex: string, payload: string): T {
  return JSON.parse(core.decryptInvitePayloadJson(symKeyHex, payload)) as T;
}

/** As openInvitePayload, but a payload that cannot be opened or parsed gives null. */
export function tryOpenInvitePayload<T>(core: InviteFunctions, symKeyHex: string, payload: string): T | null {
  try {
    return openInvitePayload<T>(core, symKeyHex, payload);
  } catch {
    return null;
  }
}
