import { afterEach, describe, expect, it } from 'vitest';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../../tests/support/node-crypto-core';
import type { ManualClock } from '../../tests/support/manual-clock';
import { startFixture } from '../../tests/support/session-fixture';
import { flipSwitch, toggleMute, toggleNotifications, togglePinnedChat } from './preferences';
import type { Session } from '../session/session';

const core = await loadNodeCryptoCore();
const running: Session[] = [];
afterEach(() => running.splice(0).forEach((s) => s.dispose()));

async function fixture() {
  const f = await startFixture(core!);
  running.push(f.session);
  return { ...f, clock: f.timers as ManualClock };
}

describe.skipIf(!core)(`chat selection and preferences${core ? '' : ` (skipped: ${CRYPTO_CORE_MISSING})`}`, () => {
  it('keeps the composer text of the chat left as its draft and clears targets on switching', async () => {
    const { session, state } = await fixture();
    const target = { id: 'm' } as never;
    state.update({ unreadByGroup: { b: 3, c: 1 }, draftsByGroup: { b: 'Entwurf B' } });
    session.messenger.selectChat('a');
    state.update((s) => ({ composer: { ...s.composer, text: '  halb getippt ', replyTo: target, viewOnce: true, emojiOpen: true } }));
    session.messenger.selectChat('b');
    expect(state.get()).toMatchObject({
      activeGroupId: 'b',
      draftsByGroup: { a: '  halb getippt ', b: 'Entwurf B' },
      unreadByGroup: { c: 1 },
      composer: { text: 'Entwurf B', replyTo: null, editTarget: null, viewOnce: true, emojiOpen: false },
    });
    state.update((s) => ({ composer: { ...s.composer, text: '   ' } }));
    session.messenger.selectChat(null);
    expect(state.get().draftsByGroup).toEqual({ a: '  halb getippt ' });
    expect(state.get().composer.text).toBe('');
  });

  it('pins to the front, mutes and unmutes, each with its toast', async () => {
    const { session, state } = await fixture();
    togglePinnedChat(session, 'a', 'Anna');
    togglePinnedChat(session, 'b', 'Bert');
    expect(state.get()).toMatchObject({ pinnedGroupIds: ['b', 'a'], toast: '„Bert“ oben angepinnt' });
    togglePinnedChat(session, 'a', 'Anna');
    expect(state.get()).toMatchObject({ pinnedGroupIds: ['b'], toast: '„Anna“ gelöst' });
    toggleMute(session, 'a', 'Anna');
    expect(state.get()).toMatchObject({ mutedGroupIds: ['a'], toast: '„Anna“ stummgeschaltet (kein Ton & kein Push)' });
    toggleMute(session, 'a', 'Anna');
    expect(state.get()).toMatchObject({ mutedGroupIds: [], toast: 'Benachrichtigungen für „Anna“ wieder aktiv' });
  });

  it.each([
    ['unsupported', 'denied', false, 'Browser unterstützt keine Desktop-Benachrichtigungen.'],
    ['default', 'denied', false, 'Benachrichtigungs-Berechtigung verweigert'],
    ['default', 'granted', true, 'Zire-Knowledge Benachrichtigungen aktiviert'],
  ] as const)('turns notifications on with permission %s answered %s', async (permission, answer, on, toast) => {
    const { session, state, platform } = await fixture();
    platform.permission = permission;
    platform.permissionAnswer = answer;
    await toggleNotifications(session);
    expect(state.get()).toMatchObject({ notificationsEnabled: on, toast });
    if (!on) return;
    await toggleNotifications(session);
    expect(state.get()).toMatchObject({ notificationsEnabled: false, toast: 'Benachrichtigungen deaktiviert' });
  });

  it('plays the tone once when sounds are turned on, not when turned off', async () => {
    const { session, state, platform } = await fixture();
    flipSwitch(session, 'soundEnabled');
    expect([state.get().soundEnabled, platform.tones]).toEqual([false, 0]);
    flipSwitch(session, 'soundEnabled');
    expect([state.get().soundEnabled, platform.tones]).toEqual([true, 1]);
  });
});
