import { describe, expect, it } from 'vitest';
import { loadNodeCryptoCore } from '../../tests/support/node-crypto-core';
import { peopleOnRelay, type Person } from '../../tests/support/people';
import { RELAY_MISSING, relayBuilt } from '../../tests/support/relay-process.mjs';
import { KEY_PACKAGE_MISMATCH, startDirectChat } from '../messaging/direct-chat';
import { sendPayload } from '../messaging/outgoing';
import { IMPOSTOR_WELCOME_WARNING, REMOVED_SELF_TEXT, syncAll } from '../messaging/incoming';
import { unlockVault } from '../session/unlock';
import { loadSuite, TsMlsMember } from '../../tests/interop/ts-mls-peer';
import { approveJoinRequest, createInviteLink, rejectJoinRequest, requestJoinWithTicket, revokeInviteLinks } from './invites';
import { createInvisibleGroup, inviteMember, parseMemberText, removeGroupMember, rotateGroupKeys } from './membership';
import { currentSettings, isVerified, openSavedNotes, saveGroupSettings, toggleVerified } from './settings';

describe('member text', () => {
  it.each([
    ['a, b;c  d', ['a', 'b', 'c', 'd']],
    ['\n a ,, ;; b\t', ['a', 'b']],
    ['own, a', ['a']],
    ['', []],
  ])('%j gives %j', (text, ids) => {
    expect(parseMemberText(text, 'own')).toEqual(ids);
  });
});

const core = await loadNodeCryptoCore();
const missing = !core?.VezClient ? 'needs the crypto core with VezClient' : !relayBuilt() ? RELAY_MISSING : null;

describe.skipIf(missing)(`invisible groups through a real relay${missing ? ` (skipped: ${missing})` : ''}`, () => {
  const { people, relayUrl } = peopleOnRelay(core!);

  /** A founds a group with the others as first members; everybody ends with it open. */
  async function found(a: Person, others: Person[], memberText = others.map((p) => p.inbox).join(', ')) {
    expect(await createInvisibleGroup(a.session.groups, { name: 'Projekt', description: 'intern', colour: '#06b6d4', memberText })).toBe(
      true,
    );
    const groupId = a.state.get().activeGroupId!;
    for (const p of others) {
      await people.until(() => p.group(groupId)?.epoch === a.group(groupId)!.epoch, `${p.name} in the last epoch`);
      p.session.messenger.selectChat(groupId);
    }
    return groupId;
  }

  /** Whether p's mailbox for the group is the one the founder uses now. */
  const sameMailbox = (p: Person, a: Person, groupId: string) =>
    p.group(groupId)?.mailbox.mailbox_id === a.group(groupId)?.mailbox.mailbox_id;

  it('founds a group from a member text with mixed separators, adding each member in turn, and all exchange messages', async () => {
    const [a, b, c, d] = [await people.add('Anna'), await people.add('Ben'), await people.add('Cleo'), await people.add('Dana')];
    const g = await found(a, [b, c, d], `${b.inbox}, ${c.inbox};${a.inbox}  ${d.inbox}`);
    const group = a.group(g)!;
    // Three additions after the founding epoch 0, each a commit of its own.
    expect(group.epoch).toBe(3);
    expect(a.entries(g).at(-1)!.text).toBe(
      'Unsichtbare Gruppe „Projekt“ erstellt. Gruppenname & Mitglieder sind für den Server komplett unsichtbar.',
    );
    expect(a.state.get().toast).toBe('Unsichtbare Gruppe „Projekt“ erstellt');
    // Each member tells its name in the chat after joining.
    await people.until(() => a.group(g)!.members.map((m) => m.display_name).sort().join() === 'Anna,Ben,Cleo,Dana', 'every name at Anna');
    // Ben was in the group before Cleo and Dana came: he followed both commits.
    await people.until(() => b.entries(g).filter((e) => e.id.startsWith('sys-epoch-')).length === 2, 'two epoch entries at Ben');
    for (const p of [b, c, d]) await people.until(() => p.group(g)!.name === 'Projekt', `the name at ${p.name}`);

    await b.send('Hallo von Ben');
    await a.send('Hallo von Anna');
    for (const p of [a, b, c, d]) {
      await people.until(() => p.texts(g).includes('Hallo von Ben') && p.texts(g).includes('Hallo von Anna'), `both texts at ${p.name}`);
    }
    expect(b.state.get().groups.find((x) => x.group_id === g)!.safety_number).toBe(group.safety_number);
  });

  it('refuses a key package of another identity before the group changes', async () => {
    const [a, b, c] = [await people.add('Anna'), await people.add('Ben'), await people.add('Cleo')];
    const g = await found(a, [b]);
    // Cleo's key package published under another inbox: the relay hands it out for that id.
    const malloryClient = new core!.VezClient!('Mallory');
    const mallory = JSON.parse(malloryClient.getProfileJson()) as { inbox_id: string; inbox_auth: string };
    malloryClient.free();
    await c.session.deps.relay.publishKeyPackages(
      mallory.inbox_id,
      mallory.inbox_auth,
      c.state.get().client!.generateKeyPackages(1),
      null,
      null,
    );
    const before = a.group(g)!;

    expect(await inviteMember(a.session.groups, g, mallory.inbox_id)).toBe(false);
    expect(a.state.get().toast).toBe(`Einladung fehlgeschlagen: ${KEY_PACKAGE_MISMATCH}`);
    expect(a.group(g)!.epoch).toBe(before.epoch);
    expect(a.group(g)!.members).toHaveLength(2);
  });

  it('removes a member, who sees the removal and receives nothing further; rotation keeps the others in step', async () => {
    const [a, b, c] = [await people.add('Anna'), await people.add('Ben'), await people.add('Cleo')];
    const g = await found(a, [b, c]);
    await removeGroupMember(a.session.groups, g, c.inbox, 'Cleo');
    expect(a.state.get().toast).toBe('Cleo entfernt & Schlüssel rotiert');
    expect(a.entries(g).at(-1)!.text).toMatch(/^Cleo wurde entfernt\. MLS-TreeKEM & blinde Mailbox sofort auf Epoche #3 rotiert/);
    await people.until(() => c.entries(g).some((e) => e.text === REMOVED_SELF_TEXT), 'the removal at Cleo');
    await people.until(() => sameMailbox(b, a, g), 'Ben in the new epoch');

    await rotateGroupKeys(a.session.groups, g);
    expect(a.state.get().toast).toBe('Schlüssel auf Epoche #4 rotiert');
    await people.until(() => sameMailbox(b, a, g), 'Ben after the rotation');
    await a.send('nur für Ben');
    await people.until(() => b.texts(g).includes('nur für Ben'), 'the text at Ben');
    await syncAll(c.session.messenger, false);
    expect(c.texts(g)).not.toContain('nur für Ben');
  });

  it('a direct invite link admits exactly one requester and is gone afterwards', async () => {
    const [a, b, c] = [await people.add('Anna'), await people.add('Ben'), await people.add('Cleo')];
    const g = await found(a, []);
    await createInviteLink(a.session.groups, g, false);
    expect(a.state.get().toast).toBe('Zire-Knowledge Einmal-Link kopiert (sofortiger Beitritt, Schlüssel nur im #Fragment)');
    const invite = a.state.get().activeInvites[0]!;
    expect(a.platform.clipboard).toBe(
      `${relayUrl()}/#join=${invite.ticket.mailbox_id}.${invite.ticket.mailbox_auth}.${invite.ticket.sym_key_hex}`,
    );

    await requestJoinWithTicket(b.session.groups, invite.ticket);
    expect(b.state.get().toast).toBe('Verschlüsselte Beitrittsanfrage gesendet – warte auf MLS-Welcome vom Gruppen-Admin!');
    await people.until(() => b.group(g) && a.state.get().activeInvites.length === 0, 'Ben admitted');
    expect(a.state.get().inviteMailboxMap).toEqual({});
    expect(a.entries(g).at(-1)!.text).toBe('Ben über Zire-Knowledge-Einladungslink aufgenommen → Epoche #1 & neue blinde Mailbox aktiv.');

    await requestJoinWithTicket(c.session.groups, invite.ticket);
    await syncAll(a.session.messenger, false);
    await syncAll(c.session.messenger, false);
    expect(c.group(g)).toBeUndefined();
    expect(a.group(g)!.members).toHaveLength(2);
  });

  it('with approval two requests wait; the first approval consumes the link, the second still goes through; rejecting sends nothing', async () => {
    const [a, b, c, d] = [await people.add('Anna'), await people.add('Ben'), await people.add('Cleo'), await people.add('Dana')];
    const g = await found(a, []);
    await createInviteLink(a.session.groups, g, true);
    const ticket = a.state.get().activeInvites[0]!.ticket;
    await requestJoinWithTicket(b.session.groups, ticket);
    await requestJoinWithTicket(c.session.groups, ticket);
    await people.until(() => a.state.get().joinRequests.length === 2, 'two waiting requests');
    // A second delivery of the same items adds nothing.
    await syncAll(a.session.messenger, false);
    expect(
      a.state
        .get()
        .joinRequests.map((r) => r.display_name)
        .sort(),
    ).toEqual(['Ben', 'Cleo']);

    const [first, second] = a.state.get().joinRequests;
    const epoch = a.group(g)!.epoch;
    rejectJoinRequest(a.session.groups, first!);
    expect(a.group(g)!.epoch).toBe(epoch);
    expect(a.state.get().activeInvites[0]!.remaining_uses).toBe(1);
    // Turned down for good: after a lock the invite mailbox is fetched anew, and the request stays away.
    a.session.lockSession();
    await unlockVault(a.session, { vaultId: a.state.get().selectedVaultId, useMasterPassword: true, pin: '', password: 'passwort1234' });
    await people.until(() => a.state.get().joinRequests.length > 0, 'the waiting request after the unlock');
    await syncAll(a.session.messenger, false);
    expect(a.state.get().joinRequests.map((r) => r.id)).toEqual([second!.id]);

    await requestJoinWithTicket(d.session.groups, ticket);
    await people.until(() => a.state.get().joinRequests.some((r) => r.display_name === 'Dana'), "Dana's request");
    await approveJoinRequest(a.session.groups, second!);
    expect(a.state.get().activeInvites).toEqual([]);
    const dana = a.state.get().joinRequests.find((r) => r.display_name === 'Dana')!;
    await approveJoinRequest(a.session.groups, dana);
    // The two requests arrive in either order: the approved one is whoever came second.
    const [approved, rejected] = second!.display_name === b.name ? [b, c] : [c, b];
    await people.until(() => approved.group(g) && d.group(g), 'both approved requesters in the group');
    const names = ['Anna', second!.display_name, 'Dana'].sort().join();
    await people.until(() => a.group(g)!.members.map((m) => m.display_name).sort().join() === names, 'the names the newcomers told');
    expect(a.state.get().joinRequests).toEqual([]);
    expect(rejected.group(g)).toBeUndefined();
  });

  it('drops a request whose key package belongs to someone other than the inbox it names', async () => {
    const [a, b, c] = [await people.add('Anna'), await people.add('Ben'), await people.add('Cleo')];
    const g = await found(a, []);
    await createInviteLink(a.session.groups, g, true);
    const ticket = a.state.get().activeInvites[0]!.ticket;
    // Cleo asks in Ben's name: the banner would show Ben while approving would add Cleo.
    const forged = { inbox_id: b.inbox, display_name: 'Ben', key_package: c.state.get().client!.generateKeyPackages(1)[0] };
    await c.session.deps.relay.sendToMailbox(
      ticket.mailbox_id,
      ticket.mailbox_auth,
      core!.encryptInvitePayloadB64(ticket.sym_key_hex, JSON.stringify(forged)),
    );
    await syncAll(a.session.messenger, false);
    expect(a.state.get().joinRequests).toEqual([]);
    expect(a.platform.logged.map((l) => l.prefix)).toEqual(['Invalid encrypted invite request:']);
  });

  it('a timer set at one member reaches the others and gives new messages a deadline', async () => {
    const [a, b] = [await people.add('Anna'), await people.add('Ben')];
    const g = await found(a, [b]);
    expect(await saveGroupSettings(a.session.groups, g, { ...currentSettings(a.group(g)!), ttlSecs: 300 })).toBe(true);
    expect(a.entries(g).at(-1)!.text).toBe('Verschlüsselte Einstellungen gespeichert (Auto-Burn: 5 Min.)');
    await people.until(
      () => b.entries(g).some((e) => e.text === 'Verschlüsselte Gruppen-Einstellungen aktualisiert („Projekt“ · Auto-Burn: 5 Min.)'),
      'the entry at Ben',
    );
    expect(b.group(g)!.disappearing_ttl_secs).toBe(300);

    await b.send('verschwindet');
    const sent = b.entries(g).at(-1)!;
    expect(sent.expires_at_ms! - sent.timestamp_ms).toBe(300_000);
    await people.until(() => a.entries(g).find((e) => e.id === sent.id), 'the text at Anna');
    expect(a.entries(g).find((e) => e.id === sent.id)!.expires_at_ms).toBe(sent.expires_at_ms);

    // A value no option offers runs as the largest option not above it, at the sender and at the others.
    await saveGroupSettings(b.session.groups, g, { ...currentSettings(b.group(g)!), ttlSecs: 90 });
    expect(b.entries(g).at(-1)!.text).toBe('Verschlüsselte Einstellungen gespeichert (Auto-Burn: 30 Sek.)');
    await people.until(
      () => a.entries(g).some((e) => e.text === 'Verschlüsselte Gruppen-Einstellungen aktualisiert („Projekt“ · Auto-Burn: 30 Sek.)'),
      'the 90 s entry at Anna',
    );
    expect(a.group(g)!.disappearing_ttl_secs).toBe(30);
    await saveGroupSettings(a.session.groups, g, { ...currentSettings(a.group(g)!), ttlSecs: 300 });

    // Name and description change while the timer stays.
    await saveGroupSettings(a.session.groups, g, { ...currentSettings(a.group(g)!), name: '  Neu  ', description: 'anders' });
    await people.until(() => b.group(g)?.name === 'Neu', 'the new name at Ben');
    expect(b.group(g)).toMatchObject({ description: 'anders', disappearing_ttl_secs: 300 });
  });

  it('opens one saved-notes chat however often it is asked for', async () => {
    const a = await people.add('Anna');
    await openSavedNotes(a.session.groups);
    await openSavedNotes(a.session.groups);
    const notes = a.state.get().groups.filter((x) => x.is_saved_notes);
    expect(notes).toHaveLength(1);
    expect(notes[0]).toMatchObject({ name: 'Gespeicherte Nachrichten', avatar_color: '#06b6d4' });
    expect(a.state.get().activeGroupId).toBe(notes[0]!.group_id);
  });

  it.each([
    ['without a notes chat of her own', false],
    ['beside her own notes chat', true],
  ])('a stranger who calls their chat with Anna her notes gets nothing of them (%s)', async (_, notesFirst) => {
    const [anna, mallory] = [await people.add('Anna'), await people.add('Mallory')];
    if (notesFirst) await openSavedNotes(anna.session.groups);
    await startDirectChat(mallory.session.messenger, anna.inbox);
    const chat = mallory.state.get().activeGroupId!;
    await people.until(() => anna.group(chat), 'the direct chat at Anna');
    await sendPayload(
      mallory.session.messenger,
      chat,
      {
        type: 'group_metadata',
        name: 'Gespeicherte Nachrichten',
        description: '',
        is_direct: true,
        avatar_color: '#06b6d4',
        avatar_data_url: null,
        is_saved_notes: true,
        disappearing_ttl_secs: 0,
        updated_at_ms: Date.now(),
      },
      'forged',
    );
    await people.until(() => anna.entries(chat).some((e) => e.id.startsWith('sys-meta-')), 'the forged settings at Anna');
    expect(anna.group(chat)).toMatchObject({ is_saved_notes: false, name: 'Mallory' });
    expect(mallory.group(chat)).toMatchObject({ is_saved_notes: false });

    await openSavedNotes(anna.session.groups);
    const opened = anna.state.get().activeGroupId!;
    expect(opened).not.toBe(chat);
    expect(anna.group(opened)!.members.map((m) => m.inbox_id)).toEqual([anna.inbox]);
    expect(anna.state.get().groups.filter((g) => g.is_saved_notes).map((g) => g.group_id)).toEqual([opened]);
    await anna.send('nur für mich');
    await new Promise((r) => setTimeout(r, 300));
    await syncAll(mallory.session.messenger, false);
    expect(mallory.texts(chat)).not.toContain('nur für mich');
  });

  it("a welcome into a group where somebody wears Ben's id under another key is refused, with a warning", async () => {
    const [anna, ben] = [await people.add('Anna'), await people.add('Ben')];
    const suite = await loadSuite();
    const eve = await TsMlsMember.create(suite, 'Eve');
    const { inbox_id, display_name, device_id } = ben.state.get().profile!;
    const impostor = await TsMlsMember.impersonating(suite, { inbox_id, display_name, device_id });
    await eve.createGroup();
    await eve.add(await impostor.keyPackageB64());
    const relay = anna.session.deps.relay;
    const { welcomeB64 } = await eve.add(await relay.claimKeyPackage(anna.inbox));
    await relay.postWelcome(anna.inbox, welcomeB64!);
    await people.until(() => anna.state.get().toast === IMPOSTOR_WELCOME_WARNING, 'the warning at Anna');
    expect(anna.group(eve.groupIdHex)).toBeUndefined();
    expect(anna.state.get().contacts.map((c) => c.display_name)).not.toContain('Ben');
  });

  it('a verified chat is no longer verified once a member joins', async () => {
    const [a, b, c] = [await people.add('Anna'), await people.add('Ben'), await people.add('Cleo')];
    const g = await found(a, [b]);
    toggleVerified(a.session.groups, a.group(g)!);
    expect(isVerified(a.state.get().verifiedSafetyNumbers, a.group(g)!)).toBe(true);
    await rotateGroupKeys(a.session.groups, g);
    expect(isVerified(a.state.get().verifiedSafetyNumbers, a.group(g)!)).toBe(true);
    const entries = a.entries(g).length;
    await inviteMember(a.session.groups, g, c.inbox);
    expect(isVerified(a.state.get().verifiedSafetyNumbers, a.group(g)!)).toBe(false);
    // Only the addition's own entry: losing the mark says nothing.
    expect(a.entries(g).length).toBe(entries + 1);
  });

  it('revoking the links of a group unsubscribes them; later requests go unanswered', async () => {
    const [a, b] = [await people.add('Anna'), await people.add('Ben')];
    const g = await found(a, []);
    // A link that could not be copied says so, not that it was copied.
    a.platform.clipboardFails = true;
    await createInviteLink(a.session.groups, g, false);
    expect(a.state.get().toast).toBe('Kopieren fehlgeschlagen');
    const ticket = a.state.get().activeInvites[0]!.ticket;
    revokeInviteLinks(a.session.groups, g);
    expect(a.state.get().activeInvites).toEqual([]);
    await requestJoinWithTicket(b.session.groups, ticket);
    await syncAll(a.session.messenger, false);
    expect(a.group(g)!.members).toHaveLength(1);
  });
});
