import { Window, type HTMLTextAreaElement } from 'happy-dom';
import { h, options, render, type VNode } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { chatMessage } from '../../tests/support/chat-records';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../../tests/support/node-crypto-core';
import type { ManualClock } from '../../tests/support/manual-clock';
import { startFixture } from '../../tests/support/session-fixture';
import { systemEntry } from '../messaging/chat-entries';
import type { Session } from '../session/session';
import { SessionContext } from './common/context';
import { MainScreen } from './MainScreen';
import { StateContext } from './common/use-app-state';

const core = await loadNodeCryptoCore();
const WATCHED = ['MainScreen', 'Sidebar', 'ChatItem', 'Conversation', 'MessageRow', 'SystemRow', 'Composer'];
const NONE = Object.fromEntries(WATCHED.map((name) => [name, 0]));

/** Preact's hook before each component render (its internal name). */
const hooks = options as unknown as { __r?: (vnode: VNode) => void };

const running: { session: Session; root: Element }[] = [];
afterEach(() =>
  running.splice(0).forEach(({ session, root }) => {
    render(null, root);
    session.dispose();
  }),
);

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** Anna's session with three chats of five entries each (`entry` makes them), the first one open and drawn. */
async function mainScreen(entry: (groupId: string, i: number, now: number) => Parameters<Session['messenger']['appendMessage']>[1]) {
  const window = new Window();
  Object.assign(globalThis, { document: window.document });
  const f = await startFixture(core!);
  const clock = f.timers as ManualClock;
  await clock.runUntil(f.session.createIdentity('Anna', 'passwort1234'));
  const client = f.state.get().client!;
  const groupIds = ['Notizen', 'Team', 'Familie'].map((name) => client.createGroup(name, '', false, '#06b6d4').group_id);
  f.session.relayLink.refreshGroups();
  for (const groupId of groupIds) {
    for (let i = 0; i < 5; i++) f.session.messenger.appendMessage(groupId, entry(groupId, i, clock.now()));
  }
  f.session.messenger.selectChat(groupIds[0]!);

  const root = window.document.createElement('div');
  window.document.body.appendChild(root);
  running.push({ session: f.session, root: root as unknown as Element });
  render(
    h(StateContext.Provider, { value: f.state }, h(SessionContext.Provider, { value: f.session }, h(MainScreen, null))),
    root as unknown as Element,
  );
  await settle();
  return { window, f, clock, groupIds };
}

/** Counts the renders of the watched components while `act` runs. */
async function redrawsDuring(act: () => Promise<void>): Promise<Record<string, number>> {
  const counts: Record<string, number> = { ...NONE };
  const previous = hooks.__r;
  hooks.__r = (vnode) => {
    previous?.(vnode);
    const name = typeof vnode.type === 'function' ? vnode.type.name : '';
    if (name in counts) counts[name]!++;
  };
  try {
    await act();
  } finally {
    hooks.__r = previous;
  }
  return counts;
}

describe.skipIf(!core)(`redraws of the main screen${core ? '' : ` (skipped: ${CRYPTO_CORE_MISSING})`}`, () => {
  it('a keystroke in the composer redraws the composer alone, not the chat list or the messages', async () => {
    const { window, f } = await mainScreen((groupId, i, now) => systemEntry(groupId, `sys-test-${i}`, 1, now, `Eintrag ${i}`));
    const typed = 'Hallo';
    const counts = await redrawsDuring(async () => {
      const field = window.document.querySelector('textarea.composer-field') as HTMLTextAreaElement;
      for (const char of typed) {
        field.value += char;
        field.dispatchEvent(new window.Event('input', { bubbles: true }));
        await settle();
      }
    });
    expect(f.state.get().composer.text).toBe(typed);
    expect(counts).toEqual({ ...NONE, Composer: typed.length });
  });

  it('a new message draws its own row alone; the clock redraws only rows counting down', async () => {
    const { f, clock, groupIds } = await mainScreen((groupId, i, now) =>
      chatMessage(`m-${groupId}-${i}`, { group_id: groupId, timestamp_ms: now, expires_at_ms: i === 0 ? now + 3_600_000 : null }),
    );
    const open = groupIds[0]!;
    const arrived = await redrawsDuring(async () => {
      f.session.messenger.appendMessage(open, chatMessage('neu', { group_id: open, timestamp_ms: clock.now() }));
      await settle();
    });
    expect(arrived.MessageRow).toBe(1);
    expect(f.state.get().messagesByGroup[open]).toHaveLength(6);

    const ticked = await redrawsDuring(async () => {
      f.state.update({ clock: clock.now() + 60_000 });
      await settle();
    });
    expect(ticked.MessageRow).toBe(1);
    expect(ticked.Sidebar).toBe(0);
  });
});
