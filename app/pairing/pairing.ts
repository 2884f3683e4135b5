import {
  coreErrorText,
  decryptFile,
  encryptFile,
  generateInviteTicket,
  openInvitePayload,
  sealInvitePayload,
  type InviteTicket,
} from '../../crypto-core/js';
import { RelayHttpError } from '../../relay/rest-client';
import { MIN_PASSWORD_LENGTH } from '../../storage/vault-store';
import { checkClaimedKeyPackage } from '../messaging/direct-chat';
import { publishKeyPackages } from '../messaging/key-packages';
import type { CryptoClient } from '../crypto/client';
import { IDLE_PAIRING, type PairingView } from '../state/app-state';
import type { LinkedDevice } from '../state/records';
import { adoptBundle, buildBundle, parseBundle } from './bundle';
import {
  DEFAULT_DEVICE_LABEL,
  DEFAULT_HOST_LABEL,
  DEVICE_LINK_SCHEME,
  deviceLinkCode,
  HOST_PAIRING_SCHEME,
  hostPairingCode,
  parseDeviceLinkCode,
  parseHostPairingCode,
  type BlobReference,
  type DeviceLinkRequest,
} from './codes';
import type { PairingHost } from './host';
import { addDeviceToGroup, withDevice } from './linked-devices';
import { TicketWait } from './ticket-wait';

export const NEW_DEVICE_KEY_PACKAGES = 32;
export const DEVICE_CODE_POLL_MS = 2_500;
export const HOST_POLL_MS = 2_000;
export const CODE_USED =
  'Dieser Kopplungscode ist abgelaufen oder wurde bereits verwendet – bitte auf dem neuen Gerät einen neuen Code erzeugen.';
export const INVALID_DEVICE_CODE = `Ungültiger Kopplungscode (erwartet ${DEVICE_LINK_SCHEME}...)`;
export const INVALID_HOST_CODE = `Ungültiger PC-Kopplungscode (erwartet ${HOST_PAIRING_SCHEME}… — bitte am eingeloggten PC „QR-Code anzeigen“ wählen).`;
/** What a new device leaves in its mailbox when it stops waiting, so that its code is spent. */
const WITHDRAWN = { withdrawn: true };

type Role = 'start' | 'host';

/**
 * Both sides of pairing: the primary links a device (from its code, or from the request that
 * arrives at the host code it shows); the new device shows its code or sends a request to a
 * host code, then adopts the bundle and opens its session. One wait runs per role.
 */
export class Pairing {
  private readonly waits: Record<Role, TicketWait | null> = { start: null, host: null };
  /** The new device's identity and ticket while it waits; dropped when the wait ends. */
  private pending: { client: CryptoClient; ticket: InviteTicket } | null = null;

  constructor(private readonly p: PairingHost) {}

  private get state() {
    return this.p.messenger.state;
  }

  private view(role: Role, change: Partial<PairingView> | null): void {
    this.state.update((s) => ({ pairing: { ...s.pairing, [role]: change === null ? IDLE_PAIRING : { ...s.pairing[role], ...change } } }));
  }

  private watch(role: Role, ticket: InviteTicket, intervalMs: number, onFirst: (ciphertext: string) => void): void {
    this.waits[role]?.cancel();
    this.waits[role] = new TicketWait(
      { relay: this.p.relay, timers: this.p.timers, liveChannelUrl: () => this.p.liveChannelUrl() },
      ticket,
      intervalMs,
      (ciphertext) => {
        this.waits[role] = null;
        onFirst(ciphertext);
      },
    );
  }

  /** A ticket mailbox that holds anything has served its one use already; the relay knows no empty one. */
  private async unused(ticket: InviteTicket): Promise<boolean> {
    try {
      return (await this.p.relay.fetchMailbox(ticket.mailbox_id, ticket.mailbox_auth, 0)).length === 0;
    } catch (error) {
      if (error instanceof RelayHttpError && error.status === 404) return true;
      throw error;
    }
  }

  // ---- primary ----

  /** The pairing dialog's code field: a device link code links that device. */
  async linkFromCode(text: string): Promise<string | null> {
    const request = parseDeviceLinkCode(text);
    if (!request) return INVALID_DEVICE_CODE;
    await this.linkDevice(request);
    return null;
  }

  /**
   * Hands the account to a new device and adds it to every chat. The code is checked before
   * anything changes: its device must have a package bound to its id, and its mailbox must be
   * unused; the device is stored once the bundle is on its way.
   */
  async linkDevice(request: DeviceLinkRequest): Promise<void> {
    const p = this.p;
    const { client, profile } = this.state.get();
    if (!client || !profile) return;
    if (request.target_inbox_id === profile.inbox_id) {
      p.showToast('Du kannst ein Gerät nicht mit sich selbst koppeln.');
      return;
    }
    this.view('host', { busy: true });
    try {
      if (!(await this.unused(request))) throw new Error(CODE_USED);
      const info = checkClaimedKeyPackage(p.clients, await p.relay.claimKeyPackage(request.target_inbox_id), request.target_inbox_id);
      const device: LinkedDevice = {
        inbox_id: request.target_inbox_id,
        device_label: request.device_label || DEFAULT_DEVICE_LABEL,
        linked_at_ms: p.messenger.now(),
        safety_fingerprint: info.safety_fingerprint,
      };
      const linkedDevices = withDevice(this.state.get().linkedDevices, device);
      const bundle = buildBundle({ ...this.state.get(), linkedDevices }, profile);
      const sealed = encryptFile(p.files, new TextEncoder().encode(JSON.stringify(bundle)));
      const blobId = await p.relay.uploadBlob(sealed.ciphertext, {
        kind: 'inbox',
        inboxId: profile.inbox_id,
        inboxAuth: profile.inbox_auth,
      });
      const reference: BlobReference = {
        blob_id: blobId,
        key_b64: sealed.key_b64,
        nonce_b64: sealed.nonce_b64,
        sha256_hex: sealed.sha256_hex,
      };
      await p.relay.sendToMailbox(request.mailbox_id, request.mailbox_auth, sealInvitePayload(p.invites, request.sym_key_hex, reference));
      this.state.update((s) => ({ linkedDevices: withDevice(s.linkedDevices, device) }));
      let synced = 0;
      for (const group of client.listGroups()) {
        try {
          if (await addDeviceToGroup(p, group.group_id, device)) synced++;
        } catch (error) {
          p.platform.log('Device not added to a chat:', error);
        }
      }
      p.refreshGroups();
      p.saveVault();
      this.state.update({ openDialog: null });
      p.showToast(`Gerät „${device.device_label}“ gekoppelt & in ${synced} Chat(s) synchronisiert!`);
    } catch (error) {
      p.showToast(`Kopplung fehlgeschlagen: ${coreErrorText(error)}`);
    } finally {
      this.view('host', { busy: false });
    }
  }

  /** The dialog's "QR-Code anzeigen" tab: a host code that waits for a new device's request. */
  showHostCode(): void {
    const profile = this.state.get().profile;
    if (!profile) return;
    const ticket = generateInviteTicket(this.p.invites);
    this.view('host', {
      code: hostPairingCode({ ...ticket, host_label: profile.display_name }),
      status: 'Warte auf Scan vom Handy (Startbildschirm → QR koppeln → Scannen)…',
    });
    this.watch('host', ticket, HOST_POLL_MS, (ciphertext) => {
      this.view('host', { status: 'Handy erkannt – verschlüssle & übertrage alle Chats…' });
      void (async () => {
        try {
          await this.linkDevice(openInvitePayload<DeviceLinkRequest>(this.p.invites, ticket.sym_key_hex, ciphertext));
        } catch (error) {
          this.p.showToast(`Kopplung fehlgeschlagen: ${coreErrorText(error)}`);
        }
        this.view('host', { code: null, status: null });
      })();
    });
  }

  stopHostCode(): void {
    this.waits.host?.cancel();
    this.waits.host = null;
    this.view('host', null);
  }

  // ---- new device ----

  /** A fresh identity with its key packages on the relay, named after the device. */
  private async newIdentity(label: string): Promise<CryptoClient> {
    const client = this.p.clients.create(label);
    try {
      await publishKeyPackages(this.p.relay, client, NEW_DEVICE_KEY_PACKAGES);
      return client;
    } catch (error) {
      client.release();
      throw error;
    }
  }

  private startError(text: string): void {
    this.state.update({ formError: text });
  }

  /** The start screen's "QR-Code zum Koppeln anzeigen": the device link code, then the wait. */
  async showDeviceCode(name: string, password: string): Promise<void> {
    if (password.length < MIN_PASSWORD_LENGTH) {
      this.startError(`Bitte wähle ein lokales Tresor-Passwort (mind. ${MIN_PASSWORD_LENGTH} Zeichen) für dieses Gerät.`);
      return;
    }
    this.cancelStart();
    this.state.update({ formError: null });
    this.view('start', { busy: true, status: 'Erzeuge Einmal-Schlüssel & QR-Code…' });
    const label = name.trim() || DEFAULT_DEVICE_LABEL;
    try {
      const client = await this.newIdentity(label);
      const ticket = generateInviteTicket(this.p.invites);
      this.pending = { client, ticket };
      this.view('start', {
        busy: false,
        code: deviceLinkCode({ ...ticket, target_inbox_id: client.profile().inbox_id, device_label: label }),
        status: 'Warte auf Scan vom Hauptgerät (Handy → 🔑 → Gerät koppeln)…',
      });
      this.watch('start', ticket, DEVICE_CODE_POLL_MS, (ciphertext) => {
        this.view('start', { status: 'Entschlüssle Kontodaten & Chatverlauf…' });
        void this.adopt(ciphertext, label, DEFAULT_HOST_LABEL, password);
      });
    } catch (error) {
      this.view('start', null);
      this.startError(`QR-Kopplung fehlgeschlagen: ${coreErrorText(error)}`);
    }
  }

  /** The start screen's scanner: a request to the primary's host code, then the wait for the bundle. */
  async scanHostCode(text: string, name: string, password: string): Promise<void> {
    const host = parseHostPairingCode(text);
    if (!host) {
      this.startError(INVALID_HOST_CODE);
      return;
    }
    if (password.length < MIN_PASSWORD_LENGTH) {
      this.startError(`Bitte gib zuerst oben ein lokales Tresor-Passwort (mind. ${MIN_PASSWORD_LENGTH} Zeichen) für dieses Gerät ein.`);
      return;
    }
    this.cancelStart();
    this.state.update({ formError: null });
    this.view('start', { busy: true, status: `Verbinde Ende-zu-Ende-verschlüsselt mit „${host.host_label}“…` });
    const label = name.trim() || 'Handy';
    try {
      if (!(await this.unused(host))) throw new Error(CODE_USED);
      const client = await this.newIdentity(label);
      const ticket = generateInviteTicket(this.p.invites);
      this.pending = { client, ticket };
      this.watch('start', ticket, HOST_POLL_MS, (ciphertext) => {
        this.view('start', { status: 'Entschlüssle Kontodaten & Chatverlauf vom PC…' });
        void this.adopt(ciphertext, label, host.host_label || 'Windows PC', password);
      });
      const request: DeviceLinkRequest = { ...ticket, target_inbox_id: client.profile().inbox_id, device_label: label };
      await this.p.relay.sendToMailbox(host.mailbox_id, host.mailbox_auth, sealInvitePayload(this.p.invites, host.sym_key_hex, request));
      this.view('start', { status: `Anfrage gesendet – warte auf synchronisierte Chats von „${host.host_label}“…` });
    } catch (error) {
      this.cancelStart();
      this.startError(`Kopplung mit PC fehlgeschlagen: ${coreErrorText(error)}`);
    }
  }

  /** Opens the bundle the primary sent and starts the session of this device with it. */
  private async adopt(ciphertext: string, label: string, primaryLabel: string, password: string): Promise<void> {
    const pending = this.pending;
    if (!pending) return;
    this.pending = null;
    const { client, ticket } = pending;
    // Once the session has the client, the session ends it on a failure.
    let handedOver = false;
    try {
      const reference = openInvitePayload<BlobReference>(this.p.invites, ticket.sym_key_hex, ciphertext);
      const blob = await this.p.relay.downloadBlob(reference.blob_id);
      const bundle = parseBundle(decryptFile(this.p.files, blob, reference.key_b64, reference.nonce_b64, reference.sha256_hex));
      const profile = client.setDisplayName(bundle.display_name);
      const fields = adoptBundle(bundle, profile.inbox_id, primaryLabel, this.p.messenger.now());
      handedOver = true;
      await this.p.openPairedSession(client, fields, `${profile.display_name} (${label})`, password);
      this.view('start', null);
      this.p.showToast(`Erfolgreich mit „${profile.display_name}“ gekoppelt!`);
    } catch (error) {
      if (!handedOver) client.release();
      this.view('start', null);
      this.startError(`Kopplung fehlgeschlagen: ${coreErrorText(error)}`);
    }
  }

  /** "Abbrechen", or leaving the pairing tab: the wait ends and its code is spent. */
  cancelStart(): void {
    this.waits.start?.cancel();
    this.waits.start = null;
    const pending = this.pending;
    this.pending = null;
    this.view('start', null);
    if (!pending) return;
    pending.client.release();
    const { ticket } = pending;
    // A primary that reads the code later finds the mailbox used and says so.
    void this.p.relay
      .sendToMailbox(ticket.mailbox_id, ticket.mailbox_auth, sealInvitePayload(this.p.invites, ticket.sym_key_hex, WITHDRAWN))
      .catch(() => {});
  }
}
