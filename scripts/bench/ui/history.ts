import type { Page } from 'playwright-core';

import type { ChatMessage } from '../../../app/state/records';
import { vaultRecordKey } from '../../../storage/keys';
import { pageRecords } from '../../../tests/e2e/page-records';
import { CRYPTO_CORE_MISSING, loadNodeCryptoCore } from '../../../tests/support/node-crypto-core';

/** A chat history of `count` ordinary text messages spread over ten chats. */
export function syntheticHistory(count: number): Record<string, ChatMessage[]> {
  const byGroup: Record<string, ChatMessage[]> = {};
  for (let i = 0; i < count; i++) {
    const groupId = `${(i % 10).toString(16).padStart(2, '0')}${'ab'.repeat(15)}`;
    (byGroup[groupId] ??= []).push({
      id: `${i.toString(16).padStart(8, '0')}-4c1e-4f7a-9d2b-${'0'.repeat(12)}`,
      group_id: groupId,
      kind: 'text',
      sender_inbox_id: 'c0ffee'.repeat(6) + 'beef',
      sender_fingerprint: '12345 67890 12345 67890 12345 67890 12345 67890 12345 67890 12345 67890',
      sender_name: i % 2 ? 'Alice' : 'Bob',
      is_self: i % 2 === 0,
      timestamp_ms: 1_760_000_000_000 + i * 1_000,
      epoch: 3,
      text: `Nachricht ${i}: Treffen wir uns morgen um ${8 + (i % 10)} Uhr am Bahnhof? Bring bitte die Unterlagen mit.`,
      reply_to: null,
      expires_at_ms: null,
      view_once: false,
      view_once_opened: false,
    });
  }
  return byGroup;
}

/** The decrypted content of a vault record, as far as the benchmarks change it. */
export interface VaultContent {
  messages_by_group: Record<string, unknown[]>;
}

/**
 * Rewrites the locked page's password-encrypted vault behind the user interface: `change` edits
 * its content. The page reads its records when it loads, so it is reloaded onto the lock screen.
 */
export async function rewriteVault(page: Page, password: string, change: (content: VaultContent) => void): Promise<void> {
  const core = await loadNodeCryptoCore();
  if (!core) throw new Error(CRYPTO_CORE_MISSING);
  const [key, record] = Object.entries(await pageRecords.read(page)).find(([k]) => k.startsWith(vaultRecordKey(''))) ?? [];
  if (!key || record === undefined) throw new Error('the page holds no vault record');
  const content = JSON.parse(core.decryptVaultJson(password, record)) as VaultContent;
  change(content);
  await pageRecords.write(page, key, core.encryptVaultJson(password, JSON.stringify(content)));
  await page.reload();
  await page.getByRole('button', { name: 'Tresor entsperren', exact: true }).waitFor();
}

/** `count` texts a minute apart up to now, alternating between two senders, in one chat. */
export function pastTexts(groupId: string, count: number, idPrefix: string, withExtras: boolean): ChatMessage[] {
  const start = Date.now() - count * 60_000;
  return Array.from({ length: count }, (_, i) => ({
    id: `${idPrefix}${i}`,
    group_id: groupId,
    kind: 'text',
    sender_inbox_id: i % 2 ? 'x' : 'y',
    sender_name: i % 2 ? 'Alice' : 'Bob',
    is_self: i % 2 === 0,
    timestamp_ms: start + i * 60_000,
    epoch: 1,
    text: `Verlauf ${i}: Treffen wir uns morgen am Bahnhof?`,
    reply_to: withExtras && i % 7 === 0 && i > 0 ? `${idPrefix}${i - 1}` : null,
    expires_at_ms: null,
    view_once: false,
    view_once_opened: false,
    ...(withExtras && { reactions: i % 11 === 0 ? { '👍': ['x'] } : ({} as Record<string, string[]>) }),
  }));
}
