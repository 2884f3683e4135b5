import type { KeyValueStore } from '../../storage/kv-store';
import type { VaultCipher } from '../../storage/vault-cipher';
import { errorText } from '../../storage/vault-cipher';
import type { VaultStore } from '../../storage/vault-store';
import type { PinLock } from '../../storage/pin-lock';
import { THEME_KEY } from '../../storage/keys';
import type { RelayEndpoint } from '../../relay/endpoint';
import type { RelayClient } from '../../relay/rest-client';
import { LiveChannel, type LiveEvent } from '../../relay/live-channel';
import type { Timers } from '../../relay/timers';
import type { RelayEnvelope } from '../../relay/types';
import { CallController } from '../../calls/call-controller';
import { messengerCallHost } from '../../calls/app-host';
import { watchMessaging } from '../messaging/automation';
import { directPartner, mergeContacts } from '../messaging/contacts';
import { handleMailboxEnvelope, handleWelcome, syncAll } from '../messaging/incoming';
import { Messenger } from '../messaging/messenger';
import { ownInboxIds } from '../messaging/own-device';
import type { CryptoClient, CryptoClientFactory } from '../crypto/client';
import { APP_NAME } from '../version';
import type { Store } from './store';
import { closedSessionFields, emptyComposer, freshVaultFields, type AppState, type Theme, type VaultRef } from './app-state';
import type { Platform } from './platform';
import type { GroupSummary, LinkedDevice } from './records';
import { buildVaultContent, clientStateOf, vaultFieldsFromContent } from './vault-content';

export const TICK_MS = 1_000;
export const TYPING_SWEEP_MS = 1_500;
export const POLL_MS = 12_000;
export const TOAST_MS = 3_400;
export const COPY_MARKER_MS = 1_800;
export const SCREEN_YIELD_MS = 30;
export const KEY_PACKAGE_LOW_WATER = 10;
export const KEY_PACKAGE_TARGET = 20;

export interface SessionDeps {
  state: Store<AppState>;
  kv: KeyValueStore;
  cipher: VaultCipher;
  clients: CryptoClientFactory;
  vaults: VaultStore;
  pins: PinLock;
  endpoint: RelayEndpoint;
  relay: RelayClient;
  timers: Timers;
  platform: Platform;
}

export type OpenedBy = 'password' | 'pin';

/** How an unlock decided which vault opens and what the session shows as active. */
export interface OpenedVault {
  vaultId: string;
  passphrase: string;
  content: unknown;
  openedBy: OpenedBy;
  pinActive: boolean;
  duressActive: boolean;
  realVaultWiped: boolean;
}

/** The application session: opening, saving, relay connection, timers and closing. */
export class Session {
  readonly state: Store<AppState>;
  readonly messenger: Messenger;
  readonly calls: CallController;
  private savePending = false;
  /** Batches in progress that hold their saves back; the last one to end saves once. */
  private saveHolds = 0;
  private saveHeld = false;
  /** Timers and listeners that run only while a session is open. */
  private stopSessionSources: (() => void)[] = [];
  /** Timers and listeners that run for the whole life of the user interface. */
  private readonly disposers: (() => void)[] = [];
  private lastTitle = '';
  /** Time of the last pointer, key or touch input; only the automatic lock reads it, so it is no app state. */
  private lastActivity = 0;

  constructor(readonly deps: SessionDeps) {
    this.state = deps.state;
    this.messenger = new Messenger(this);
    this.calls = new CallController(messengerCallHost(this.messenger));
    this.disposers.push(watchMessaging(this.messenger));
    const sweep = deps.timers.setInterval(() => this.sweepTyping(), TYPING_SWEEP_MS);
    this.disposers.push(() => deps.timers.clearInterval(sweep));
    this.disposers.push(this.state.subscribe(() => this.updateTitle()));
  }

  /** Ends every timer and the live channel (the user interface itself ends). */
  dispose(): void {
    this.endSessionSources();
    this.state.get().liveChannel?.close();
    this.disposers.splice(0).forEach((d) => d());
  }

  get isOpen(): boolean {
    return this.state.get().profile !== null;
  }

  refreshVaultList(): void {
    this.state.update({ vaultList: this.deps.vaults.listVisibleVaults() });
  }

  /** Lets the busy state reach the screen before blocking key work. */
  yieldToScreen(): Promise<void> {
    return new Promise((resolve) => this.deps.timers.setTimeout(resolve, SCREEN_YIELD_MS));
  }

  async createIdentity(): Promise<void> {
    const { nameInput, passwordInput } = this.state.get();
    this.state.update({ formError: null });
    const displayName = nameInput.trim();
    if (displayName.length < 2) {
      this.state.update({ formError: 'Bitte gib einen Anzeigenamen (mind. 2 Zeichen) ein.' });
      return;
    }
    if (passwordInput.length < 6) {
      this.state.update({ formError: 'Bitte wähle ein starkes Tresor-Passwort (mind. 6 Zeichen).' });
      return;
    }
    this.state.update({ busy: true });
    try {
      await this.yieldToScreen();
      const client = this.deps.clients.create(displayName);
      const profile = client.profile();
      this.state.update({
        ...freshVaultFields(),
        client,
        vaultRef: { id: profile.inbox_id.slice(0, 16), label: displayName },
        vaultPassphrase: passwordInput,
        processedEnvelopes: new Set(),
        lastHistoryRequestTime: 0,
        pinActive: false,
      });
      this.lastActivity = this.deps.timers.now();
      this.saveNow();
      this.refreshVaultList();
      this.openSession(profile);
      await this.connectRelay(client);
      this.showToast('Zire-Knowledge-Identität erstellt & Tresor verschlüsselt');
    } catch (error) {
      this.state.update({ formError: errorText(error) });
    } finally {
      this.state.update({ busy: false });
    }
  }

  /** Opens the session on a loaded vault; every persisted field is taken from its content. */
  async restoreSession(opened: OpenedVault): Promise<void> {
    const client = this.deps.clients.restore(clientStateOf(opened.content));
    const profile = client.profile();
    const current = this.state.get();
    const entry = this.deps.vaults.listVisibleVaults().find((e) => e.id === opened.vaultId);
    const vaultRef: VaultRef = { id: opened.vaultId, label: entry?.label ?? profile.display_name };
    const fields = vaultFieldsFromContent(opened.content, current.theme, this.deps.timers.now());
    this.applyTheme(fields.theme);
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
    this.lastActivity = this.deps.timers.now();
    this.openSession(profile);
    if (opened.realVaultWiped) this.refreshVaultList();
    await this.connectRelay(client);
    this.showToast(opened.openedBy === 'pin' ? 'Tresor per Kurz-PIN entsperrt' : 'Tresor erfolgreich entsperrt');
  }

  /** The session is open from here on: profile set, inputs cleared, session timers running. */
  private openSession(profile: AppState['profile']): void {
    const link = this.state.get().pendingStartLink;
    this.state.update({ profile, passwordInput: '', pinInput: '', pendingStartLink: null, formError: null });
    this.startSessionSources();
    if (!link) return;
    // The session consumes a start link once; a join link's action arrives with the groups.
    this.deps.platform.clearFragment();
    if (link.kind === 'contact') {
      this.state.update({ openDialog: 'new_dm', newChatInput: link.inboxId });
      this.showToast('Kontakt-ID aus Einladungslink übernommen');
    }
  }

  async connectRelay(client: CryptoClient): Promise<void> {
    const { profile } = this.state.get();
    if (!profile) return;
    this.state.get().liveChannel?.close();
    const channel: LiveChannel = new LiveChannel(
      (event) => this.onLiveEvent(event),
      (open) => {
        if (this.state.get().liveChannel !== channel) return;
        this.state.update({ connected: open });
        if (open) void syncAll(this.messenger, true);
      },
      { url: () => this.deps.endpoint.liveChannelUrl(), timers: this.deps.timers },
    );
    this.state.update({ liveChannel: channel, connected: false });
    channel.subscribeWelcome(profile.inbox_id, profile.inbox_auth);
    this.refreshGroups();
    await this.ensureKeyPackages(client);
    if (this.state.get().client === client) await syncAll(this.messenger, true);
  }

  private onLiveEvent(event: LiveEvent): void {
    if (event.type === 'welcome') void handleWelcome(this.messenger, event.envelope as RelayEnvelope);
    else if (event.type === 'mailbox_message') void handleMailboxEnvelope(this.messenger, event.mailbox_id as string, event.envelope as RelayEnvelope);
  }

  /** Tops the relay up to 20 one-time key packages plus a last-resort one when fewer than 10 remain. */
  async ensureKeyPackages(client = this.state.get().client): Promise<void> {
    const profile = this.state.get().profile;
    if (!client || !profile) return;
    try {
      const remaining = await this.deps.relay.countKeyPackages(profile.inbox_id, profile.inbox_auth);
      if (this.state.get().client !== client) return;
      if (remaining >= KEY_PACKAGE_LOW_WATER) {
        this.state.update({ keyPackageCount: remaining });
        return;
      }
      const packages = client.generateKeyPackages(KEY_PACKAGE_TARGET - remaining);
      const lastResort = client.generateLastResortKeyPackage();
      const stored = await this.deps.relay.publishKeyPackages(profile.inbox_id, profile.inbox_auth, packages, lastResort);
      if (this.state.get().client !== client) return;
      this.state.update({ keyPackageCount: stored });
      this.saveVault();
    } catch {
      // Upkeep is silent; the next connect or welcome tries again.
    }
  }

  refreshGroups(): GroupSummary[] {
    const { client, profile, linkedDevices } = this.state.get();
    if (!client || !profile) return [];
    const own = ownInboxIds({ profile, linkedDevices });
    const groups = client.listGroups().map((group) => withPartnerName(group, own, profile.display_name));
    const now = this.deps.timers.now();
    this.state.update((s) => {
      const linkedDevices = fillDeviceFingerprints(s.linkedDevices, groups);
      return { groups, linkedDevices, contacts: mergeContacts(s.contacts, groups, linkedDevices, now) };
    });
    this.subscribeAllMailboxes();
    return groups;
  }

  subscribeAllMailboxes(): void {
    const { groups, activeInvites, liveChannel } = this.state.get();
    const mailboxMap: Record<string, string> = {};
    for (const group of groups) {
      mailboxMap[group.mailbox.mailbox_id] = group.group_id;
      liveChannel?.subscribeMailbox(group.mailbox.mailbox_id, group.mailbox.auth_token);
    }
    const inviteMailboxMap: AppState['inviteMailboxMap'] = {};
    for (const invite of activeInvites) {
      if (invite.remaining_uses <= 0) continue;
      inviteMailboxMap[invite.ticket.mailbox_id] = invite;
      liveChannel?.subscribeMailbox(invite.ticket.mailbox_id, invite.ticket.mailbox_auth);
    }
    this.state.update({ mailboxMap, inviteMailboxMap });
  }

  /**
   * Requests a save. Requests until the next task are written once, with the state as it is then;
   * running as a task of its own lets the screen show a change before the key derivation of the
   * save blocks the thread.
   */
  saveVault(): void {
    if (this.saveHolds > 0) {
      this.saveHeld = true;
      return;
    }
    if (this.savePending) return;
    this.savePending = true;
    this.deps.timers.setTimeout(() => {
      if (this.savePending) this.saveNow();
    }, 0);
  }

  /**
   * Runs a batch (the items of one fetch) whose save requests are written once, when the batch
   * ends: every save derives the vault key anew, which would otherwise block the screen per item.
   */
  async holdingSaves<T>(batch: () => Promise<T>): Promise<T> {
    this.saveHolds++;
    try {
      return await batch();
    } finally {
      if (--this.saveHolds === 0 && this.saveHeld) {
        this.saveHeld = false;
        this.saveVault();
      }
    }
  }

  /** Writes the vault at once (a pending coalesced request is fulfilled by it). */
  saveNow(): void {
    this.savePending = false;
    this.saveHeld = false;
    const s = this.state.get();
    if (!s.client || !s.vaultRef || s.vaultPassphrase === '') return;
    try {
      const content = buildVaultContent(s.client.exportState(), s, this.deps.timers.now());
      this.deps.vaults.writeVault(s.vaultRef.id, s.vaultRef.label, s.vaultPassphrase, content);
    } catch (error) {
      this.deps.platform.log('Vault save error:', error);
    }
  }

  /**
   * Opens a chat (or none): the composer text of the chat left becomes its draft, the new chat's
   * draft fills the composer, targets clear and the new chat counts as read.
   */
  selectChat(groupId: string | null): void {
    const { activeGroupId, composer, draftsByGroup } = this.state.get();
    if (activeGroupId !== null && activeGroupId !== groupId) {
      const drafts = { ...draftsByGroup };
      if (composer.text.trim() !== '') drafts[activeGroupId] = composer.text;
      else delete drafts[activeGroupId];
      this.state.update({ draftsByGroup: drafts });
      this.saveVault();
    }
    this.state.update((s) => {
      const unreadByGroup = { ...s.unreadByGroup };
      if (groupId !== null) delete unreadByGroup[groupId];
      const draft = groupId === null ? '' : (s.draftsByGroup[groupId] ?? '');
      return { activeGroupId: groupId, unreadByGroup, composer: { ...emptyComposer(s.composer.viewOnce), text: draft } };
    });
  }

  lockSession(): void {
    const { vaultRef } = this.state.get();
    this.saveNow();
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
    this.savePending = false;
    this.closeSession();
    if (vaultRef) this.deps.vaults.deleteVault(vaultRef.id);
    this.refreshVaultList();
    const remaining = this.state.get().vaultList;
    this.state.update({
      contacts: [],
      selectedVaultId: remaining[0]?.id ?? '',
      startMode: remaining.length > 0 ? 'unlock' : 'create',
    });
    this.showToast('Notfall-Löschung ausgeführt – lokaler Tresor vollständig entfernt');
  }

  private closeSession(): void {
    const { liveChannel, client } = this.state.get();
    this.endSessionSources();
    liveChannel?.close();
    client?.release();
    this.state.update(closedSessionFields());
    // Media stops with the session; the client is gone by now, so no call signal leaves.
    this.calls.endCallLocally();
    this.refreshVaultList();
  }

  /** Re-encrypts the vault under a new password; the PIN, which holds the old one, is removed. */
  changePassword(newPassword: string): boolean {
    if (newPassword.length < 6) {
      this.showToast('Neues Passwort muss mindestens 6 Zeichen haben.');
      return false;
    }
    this.state.update({ vaultPassphrase: newPassword });
    this.saveNow();
    const { vaultRef } = this.state.get();
    if (vaultRef) this.deps.pins.removePinLock(vaultRef.id);
    this.state.update({ pinActive: false });
    this.showToast('Tresor mit neuem Argon2id-Salt & XChaCha20-Key neu verschlüsselt');
    return true;
  }

  setTheme(theme: Theme): void {
    this.applyTheme(theme);
    if (this.isOpen) this.deps.timers.setTimeout(() => this.saveVault(), 25);
  }

  private applyTheme(theme: Theme): void {
    this.deps.platform.applyTheme(theme);
    try {
      this.deps.kv.set(THEME_KEY, theme);
    } catch {
      // The scheme outside the vault is a convenience; a full store must not stop the switch.
    }
    this.state.update({ theme });
  }

  showToast(text: string): void {
    this.state.update({ toast: text });
    this.deps.timers.setTimeout(() => {
      if (this.state.get().toast === text) this.state.update({ toast: null });
    }, TOAST_MS);
  }

  async copyToClipboard(text: string, markerKey: string): Promise<void> {
    try {
      await this.deps.platform.writeClipboard(text);
    } catch {
      this.showToast('Kopieren fehlgeschlagen');
      return;
    }
    this.state.update({ copiedKey: markerKey });
    this.deps.timers.setTimeout(() => {
      if (this.state.get().copiedKey === markerKey) this.state.update({ copiedKey: null });
    }, COPY_MARKER_MS);
    this.showToast('In die Zwischenablage kopiert');
  }

  /** One-second tick: clock, automatic lock, expiry sweep. */
  tick(): void {
    const now = this.deps.timers.now();
    this.state.update({ clock: now });
    const s = this.state.get();
    if (!s.profile) return;
    if (s.autoLockMins > 0 && now - this.lastActivity > s.autoLockMins * 60_000) {
      this.lockSession();
      this.showToast('Tresor nach Inaktivität automatisch gesperrt');
      return;
    }
    let removed = false;
    const kept: AppState['messagesByGroup'] = {};
    for (const [groupId, messages] of Object.entries(s.messagesByGroup)) {
      const alive = messages.filter((m) => m.expires_at_ms === null || m.expires_at_ms === undefined || m.expires_at_ms > now);
      const changed = alive.length !== messages.length;
      removed ||= changed;
      kept[groupId] = changed ? alive : messages;
    }
    if (removed) {
      this.state.update({ messagesByGroup: kept });
      this.saveVault();
    }
  }

  private sweepTyping(): void {
    const now = this.deps.timers.now();
    this.state.update((s) => {
      const typing: AppState['typing'] = {};
      let changed = false;
      for (const [groupId, entries] of Object.entries(s.typing)) {
        const alive = Object.entries(entries).filter(([, e]) => e.untilMs > now);
        changed ||= alive.length !== Object.keys(entries).length;
        if (alive.length > 0) typing[groupId] = Object.fromEntries(alive);
      }
      return changed ? { typing } : {};
    });
  }

  private startSessionSources(): void {
    this.endSessionSources();
    const { timers, platform } = this.deps;
    const tick = timers.setInterval(() => this.tick(), TICK_MS);
    const poll = timers.setInterval(() => {
      if (platform.isVisible()) void syncAll(this.messenger, false);
    }, POLL_MS);
    this.stopSessionSources = [
      () => timers.clearInterval(tick),
      () => timers.clearInterval(poll),
      platform.onActivity(() => {
        this.lastActivity = timers.now();
      }),
      platform.onFocusOrVisible(() => void syncAll(this.messenger, true)),
    ];
  }

  private endSessionSources(): void {
    this.stopSessionSources.splice(0).forEach((stop) => stop());
  }

  private updateTitle(): void {
    const unread = Object.values(this.state.get().unreadByGroup).reduce((sum, n) => sum + n, 0);
    const title = unread > 0 ? `(${unread}) ${APP_NAME}` : APP_NAME;
    if (title === this.lastTitle) return;
    this.lastTitle = title;
    this.deps.platform.setTitle(title);
  }
}

/** Linked devices without a fingerprint take the first one a group member of theirs shows. */
function fillDeviceFingerprints(devices: LinkedDevice[], groups: GroupSummary[]): LinkedDevice[] {
  let changed = false;
  const filled = devices.map((device) => {
    if (device.safety_fingerprint) return device;
    for (const group of groups) {
      const member = group.members.find((m) => m.inbox_id === device.inbox_id && !m.identity_conflict && m.safety_fingerprint);
      if (member?.safety_fingerprint) {
        changed = true;
        return { ...device, safety_fingerprint: member.safety_fingerprint };
      }
    }
    return device;
  });
  return changed ? filled : devices;
}

/** A direct chat is named after its partner (any member that is not the user, else not named like the user). */
function withPartnerName(group: GroupSummary, own: Set<string>, ownName: string): GroupSummary {
  if (!group.is_direct) return group;
  const partner = directPartner(group, own) ?? group.members.find((m) => !m.is_self && m.display_name !== ownName);
  return partner && partner.display_name !== '' && partner.display_name !== group.name ? { ...group, name: partner.display_name } : group;
}
