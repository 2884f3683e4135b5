import { Window, type HTMLTextAreaElement } from 'happy-dom';
import { h, options, render, type VNode } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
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

describe.skipIf(!core)(`redraws of the main screen${core ? '' : ` (skipped: ${CRYPTO_CORE_MISSING})`}`, () => {
  it('a keystroke in the composer redraws the composer alone, not the chat list or the messages', async () => {
    const window = new Window();
    Object.assign(globalThis, { document: window.document });
    const f = await startFixture(core!);
    const clock = f.timers as ManualClock;
    await clock.runUntil(f.session.createIdentity('Anna', 'passwort1'));
    const client = f.state.get().client!;
    const groupIds = ['Notizen', 'Team', 'Familie'].map((name) => client.createGroup(name, '', false, '#06b6d4').group_id);
    f.session.relayLink.refreshGroups();
    for (const groupId of groupIds) {
      for (let i = 0; i < 5; i++)
        f.session.messenger.appendMessage(groupId, systemEntry(groupId, `sys-test-${i}`, 1, clock.now(), `Eintrag ${i}`));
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

    const counts: Record<string, number> = Object.fromEntries(WATCHED.map((name) => [name, 0]));
    const previous = hooks.__r;
    hooks.__r = (vnode) => {
      previous?.(vnode);
      const name = typeof vnode.type === 'function' ? vnode.type.name : '';
      if (name in counts) counts[name]!++;
    };
    try {
      const field = window.document.querySelector('textarea.composer-field') as HTMLTextAreaElement;
      const typed = 'Hallo';
      for (const char of typed) {
        field.value += char;
        field.dispatchEvent(new window.Event('input', { bubbles: true }));
        await settle();
      }
      expect(f.state.get().composer.text).toBe(typed);
      expect(counts).toEqual({ ...Object.fromEntries(WATCHED.map((name) => [name, 0])), Composer: typed.length });
    } finally {
      hooks.__r = previous;
    }
  });
});
