import type { InviteFunctions, VaultKeyHandle } from '../../crypto-core/js';
import type { KeyValueStore } from '../../storage/kv-store';
import type { VaultCipher } from '../../storage/vault-cipher';
import { errorText } from '../../storage/vault-cipher';
import { MIN_PASSWORD_LENGTH, type VaultStore } from '../../storage/vault-store';
import type { PinLock } from '../../storage/pin-lock';
import type { RelayEndpoint } from '../../relay/endpoint';
import type { RelayClient } from '../../relay/rest-client';
import type { Timers } from '../../relay/timers';
import { handleInviteEnvelope, requestJoinWithTicket } from '../groups/invites';
import { receiveGuestEnvelope, resendToGuests, type GuestHost } from '../guest/host';
import { CallController } from '../../calls/call-controller';
import { messengerCallHost } from '../../calls/app-host';
import { watchMessaging } from '../messaging/automation';
import { Messenger } from '../messaging/messenger';
import { StoredOutboxFiles } from '../messaging/outbox-files';
import type { CryptoClient, CryptoClientFactory } from '../crypto/client';
import { handleHistorySync } from '../pairing/history-sync';
import { addLinkedDevicesToGroup } from '../pairing/linked-devices';
import { Pairing } from '../pairing/pairing';
import type { PairingHost } from '../pairing/host';
import type { FileCipher } from '../crypto/crypto-core';
import type { Store } from '../state/store';
import { closedSessionFields, freshVaultFields, type AppState, type VaultFields, type VaultRef } from '../state/app-state';
import type { Platform } from '../platform/platform';
import { RelayLink } from './relay-link';
import { SessionTimers } from './session-timers';
import { ShellServices } from './shell';
import { VaultSaver } from './vault-saver';
import { clientStateOf, vaultFieldsFromContent } from '../state/vault-content';

export const SCREEN_YIELD_MS = 30;

export interface SessionDeps {
  state: Store<AppState>;
  kv: KeyValueStore;
  cipher: VaultCipher;
  clients: CryptoClientFactory;
  invites: InviteFunctions;
  vaults: VaultStore;
  pins: PinLock;
  endpoint: RelayEndpoint;
  relay: RelayClient;
  /** The crypto core's file encryption (attachments). */
  files: FileCipher;
  timers: Timers;
  platform: Platform;
}

export type OpenedBy = 'password' | 'pin';

/** How an unlock decided which vault opens and what the session shows as active. */
export interface OpenedVault {
  vaultId: string;
  passphrase: string;
  content: unknown;
  /** The key derived from the vault's record; the session keeps it for its saves. */
  key: VaultKeyHandle;
  openedBy: OpenedBy;
  pinActive: boolean;
  duressActive: boolean;
  realVaultWiped: boolean;
}

/**
 * The application session: wires its parts together (saves, window services, relay link, timers,
 * messaging) and leads a session from opening to closing.
 */
export class Session {
  readonly state: Store<AppState>;
  readonly saver: VaultSaver;
  readonly shell: ShellServices;
  readonly messenger: Messenger;
  readonly relayLink: RelayLink;
  readonly groups: PairingHost;
  readonly guests: GuestHost;
  readonly pairing: Pairing;
  readonly calls: CallController;
  private readonly timers: SessionTimers;
  /** Ends this window's claim on the open vault. */
  private releaseVault: (() => void) | null = null;
  /** Watchers that run for the whole life of the user interface. */
  private readonly disposers: (() => void)[] = [];

  constructor(readonly deps: SessionDeps) {
    const state = (this.state = deps.state);
    const saver = (this.saver = new VaultSaver(state, deps));
    const saveVault = () => saver.saveVault();
    const shell = (this.shell = new ShellServices(state, deps, saveVault));
    this.messenger = new Messenger({
      state,
      relay: deps.relay,
      clients: deps.clients,
      timers: deps.timers,
      platform: deps.platform,
      outboxFiles: new StoredOutboxFiles(deps.kv),
      saveVault,
      holdingSaves: (batch) => saver.holdingSaves(batch),
      showToast: (text) => shell.showToast(text),
      refreshGroups: () => this.relayLink.refreshGroups(),
      takeGroup: (summary) => this.relayLink.takeGroup(summary),
      ensureKeyPackages: (client) => this.relayLink.ensureKeyPackages(client),
      handleInviteRequest: (mailboxId, invite, envelope) => handleInviteEnvelope(this.groups, mailboxId, invite, envelope),
      handleGuestEnvelope: (...item) => receiveGuestEnvelope(this.guests, ...item),
      handleCallSignal: (...signal) => this.calls.handleCallSignal(...signal),
      addLinkedDevicesToGroup: (groupId) => addLinkedDevicesToGroup(this.groups, groupId),
      handleHistorySync: (...sync) => handleHistorySync(this.messenger, ...sync),
    });
    this.calls = new CallController(messengerCallHost(this.messenger));
    this.relayLink = new RelayLink(state, deps, this.messenger, saveVault, () => resendToGuests(this.guests));
    this.groups = {
      messenger: this.messenger,
      relay: deps.relay,
      clients: deps.clients,
      invites: deps.invites,
      timers: deps.timers,
      platform: deps.platform,
      linkOrigin: () => deps.endpoint.linkOrigin(),
      saveVault,
      showToast: (text) => shell.showToast(text),
      refreshGroups: () => this.relayLink.refreshGroups(),
      subscribeAllMailboxes: () => this.relayLink.subscribeAllMailboxes(),
      copyToClipboard: (text, markerKey) => shell.copyToClipboard(text, markerKey),
      files: deps.files,
      liveChannelUrl: () => deps.endpoint.liveChannelUrl(),
      openPairedSession: (client, fields, label, passphrase) => this.openNewVault(client, fields, label, passphrase),
    };
    this.guests = this.groups;
    this.pairing = new Pairing(this.groups);
    this.timers = new SessionTimers(state, deps, {
      autoLock: () => {
        this.lockSession();
        shell.showToast('Tresor nach Inaktivität automatisch gesperrt');
      },
      saveVault,
      sync: (full) => void this.relayLink.syncAndSend(full),
    });
    this.disposers.push(watchMessaging(this.messenger), shell.watchTitle(), saver.watchRefusals(), () => this.timers.dispose());
  }

  /** Ends every timer and the live channel (the user interface itself ends). */
  dispose(): void {
    this.state.get().liveChannel?.close();
    this.releaseClaim();
    this.disposers.splice(0).forEach((d) => d());
  }

  refreshVaultList(): void {
    this.state.update({ vaultList: this.deps.vaults.listVisibleVaults() });
  }

  /** Claims the vault for this window; false when another window has it open. */
  async claimVault(vaultId: string): Promise<boolean> {
    this.releaseClaim();
    this.releaseVault = await this.deps.platform.claimVault(vaultId);
    return this.releaseVault !== null;
  }

  releaseClaim(): void {
    this.releaseVault?.();
    this.releaseVault = null;
  }

  /** Lets the busy state reach the screen before blocking key work. */
  yieldToScreen(): Promise<void> {
    return new Promise((resolve) => this.deps.timers.setTimeout(resolve, SCREEN_YIELD_MS));
  }

  async createIdentity(name: string, password: string): Promise<void> {
    this.state.update({ formError: null });
    const displayName = name.trim();
    if (displayName.length < 2) {
      this.state.update({ formError: 'Bitte gib einen Anzeigenamen (mind. 2 Zeichen) ein.' });
      return;
    }
    if (password.length < MIN_PASSWORD_LENGTH) {
      this.state.update({ formError: `Bitte wähle ein starkes Tresor-Passwort (mind. ${MIN_PASSWORD_LENGTH} Zeichen).` });
      return;
    }
    this.state.update({ busy: true });
    try {
      await this.yieldToScreen();
      await this.openNewVault(this.deps.clients.create(displayName), freshVaultFields(), displayName, password);
      this.shell.showToast('Zire-Knowledge-Identität erstellt & Tresor verschlüsselt');
    } catch (error) {
      this.state.update({ formError: errorText(error) });
    } finally {
      this.state.update({ busy: false });
    }
  }

  /** Opens the session of an identity made on this device, in a vault of its own written to disk at once. */
  private async openNewVault(client: CryptoClient, fields: VaultFields, label: string, passphrase: string): Promise<void> {
    const profile = client.profile();
    const vaultId = profile.inbox_id.slice(0, 16);
    await this.claimVault(vaultId);
    this.state.update({
      ...fields,
      client,
      vaultRef: { id: vaultId, label },
      vaultPassphrase: passphrase,
      processedEnvelopes: new Set(),
      lastHistoryRequestTime: 0,
      pinActive: false,
    });
    try {
      await this.saver.saveDurably();
    } catch (error) {
      // No identity without its vault on disk: the index entry written beside the refused record goes too.
      this.closeSession();
      this.deps.vaults.deleteVault(vaultId);
      this.refreshVaultList();
      throw error;
    }
    this.refreshVaultList();
    this.openSession(profile);
    await this.relayLink.connectRelay(client);
  }

  /** Opens the session on a loaded vault; every persisted field is taken from its content. */
  async restoreSession(opened: OpenedVault): Promise<void> {
    // Kept from here on; an unlock that fails before the session opens wipes it.
    this.saver.adoptKey(opened.vaultId, opened.passphrase, opened.key);
    const client = this.deps.clients.restore(clientStateOf(opened.content));
    const profile = client.profile();
    const current = this.state.get();
    const entry = this.deps.vaults.listVisibleVaults().find((e) => e.id === opened.vaultId);
    const vaultRef: VaultRef = { id: opened.vaultId, label: entry?.label ?? profile.display_name };
    const fields = vaultFieldsFromContent(opened.content, current.theme, this.deps.timers.now());
    this.shell.applyTheme(fields.theme);
    this.state.update({
      ...fields,
      client,
      vaultRef,
      vaultPassphrase: opened.passphrase,
      pinActive: opened.pinActive,
      duressEnabled: opened.duressActive,
      processedEnvelopes: new Set(),
      lastHistoryRequestTime: 0,
    });
    this.openSession(profile);
    if (opened.realVaultWiped) this.refreshVaultList();
    await this.relayLink.connectRelay(client);
    this.shell.showToast(opened.openedBy === 'pin' ? 'Tresor per Kurz-PIN entsperrt' : 'Tresor erfolgreich entsperrt');
  }

  /** The session is open from here on: profile set, inputs cleared, session timers running. */
  private openSession(profile: AppState['profile']): void {
    const link = this.state.get().pendingStartLink;
    this.state.update({ profile, passwordInput: '', pinInput: '', pendingStartLink: null, formError: null });
    this.timers.start();
    if (!link) return;
    // The session consumes a start link once.
    this.deps.platform.clearFragment();
    if (link.kind === 'contact') {
      this.state.update({ openDialog: 'new_dm', newChatInput: link.inboxId });
      this.shell.showToast('Kontakt-ID aus Einladungslink übernommen');
    } else {
      void requestJoinWithTicket(this.groups, { mailbox_id: link.mailboxId, mailbox_auth: link.mailboxAuth, sym_key_hex: link.symKeyHex });
    }
  }

  lockSession(): void {
    const { vaultRef } = this.state.get();
    this.saver.saveNow();
    this.closeSession();
    // The selection stays; when nothing listed is selected, the vault just locked is.
    this.state.update(({ vaultList, selectedVaultId }) => {
      const listed = (id: string | undefined) => vaultList.some((v) => v.id === id);
      const selected = listed(selectedVaultId) ? selectedVaultId : listed(vaultRef?.id) ? vaultRef!.id : (vaultList[0]?.id ?? '');
      return { startMode: 'unlock', selectedVaultId: selected };
    });
  }

  emergencyWipe(): void {
    const { vaultRef } = this.state.get();
    this.saver.cancel();
    this.closeSession();
    if (vaultRef) this.deps.vaults.deleteVault(vaultRef.id);
    // After the deletions: what the storage engine still keeps of them was sealed under this key.
    void this.deps.kv.destroyStorageKey().catch((error: unknown) => console.warn('Storage key rotation error:', errorText(error)));
    this.refreshVaultList();
    const remaining = this.state.get().vaultList;
    this.state.update({
      selectedVaultId: remaining[0]?.id ?? '',
      startMode: remaining.length > 0 ? 'unlock' : 'create',
    });
    this.shell.showToast('Notfall-Löschung ausgeführt – lokaler Tresor vollständig entfernt');
  }

  private closeSession(): void {
    const { liveChannel, client } = this.state.get();
    this.timers.stop();
    liveChannel?.close();
    client?.release();
    this.saver.forgetKey();
    this.releaseClaim();
    this.state.update(closedSessionFields());
    // Media stops with the session; the client is gone by now, so no call signal leaves.
    this.calls.endCallLocally();
    this.refreshVaultList();
  }

  /**
   * Re-encrypts the vault under a new password; the PIN, which holds the old one, is removed. When
   * the store refuses the record, the old password stays in force, and so does the PIN.
   */
  async changePassword(current: string, newPassword: string, repeated: string): Promise<boolean> {
    const { vaultPassphrase: previous, pinActive } = this.state.get();
    // A typo in a single field would lock the user out for good: the old password and the new one twice.
    const problem =
      current !== previous
        ? 'Das aktuelle Master-Passwort stimmt nicht.'
        : newPassword.length < MIN_PASSWORD_LENGTH
          ? `Neues Passwort muss mindestens ${MIN_PASSWORD_LENGTH} Zeichen haben.`
          : newPassword !== repeated
            ? 'Die beiden neuen Passwörter stimmen nicht überein.'
            : null;
    if (problem !== null) {
      this.shell.showToast(problem);
      return false;
    }
    this.state.update({ vaultPassphrase: newPassword });
    try {
      await this.saver.saveDurably();
    } catch {
      this.state.update((s) => (s.vaultPassphrase === newPassword ? { vaultPassphrase: previous } : {}));
      this.shell.showToast('Passwort nicht geändert: Der Tresor konnte nicht gespeichert werden.');
      return false;
    }
    const { vaultRef } = this.state.get();
    // The PIN lock holds the old password; it cannot open the vault any more.
    if (vaultRef) this.deps.pins.removePinLock(vaultRef.id);
    this.state.update({ pinActive: false });
    this.shell.showToast(
      pinActive
        ? 'Tresor mit neuem Argon2id-Salt & XChaCha20-Key neu verschlüsselt – die Kurz-PIN ist dadurch aus; bitte neu festlegen.'
        : 'Tresor mit neuem Argon2id-Salt & XChaCha20-Key neu verschlüsselt',
    );
    return true;
  }
}
