import { bench, describe } from 'vitest';
import { MemoryStore } from '../../../storage/kv-store';
import { PinLock } from '../../../storage/pin-lock';
import { VaultStore } from '../../../storage/vault-store';
import { vaultRecordKey } from '../../../storage/keys';
import { freshVaultFields } from '../../../app/state/app-state';
import { buildVaultContent } from '../../../app/state/vault-content';
import { loadNodeCryptoCore } from '../../../tests/support/node-crypto-core';
import { syntheticHistory } from './history';

const core = await loadNodeCryptoCore();
if (!core) console.log('vault save benchmarks skipped: the wasm crypto core is not built');

// The client state is a few kilobytes; its export is the crypto core's own cost and not part of this.
const CLIENT_STATE = JSON.stringify({ placeholder: 'x'.repeat(6_000) });

for (const count of [1_000, 10_000]) {
  describe.skipIf(!core)(`saveVault with ${count} stored messages (Node, wasm core)`, () => {
    const store = new MemoryStore();
    const vaults = new VaultStore(store, core!, new PinLock(store, core!));
    const fields = { ...freshVaultFields(), theme: 'dark' as const, messagesByGroup: syntheticHistory(count) };
    const content = () => buildVaultContent(CLIENT_STATE, fields, Date.now());
    // Every save deriving its key from the password, against a session's kept key.
    const key = core?.VaultKey.derive('passwort1234');
    const saves: Array<[string, () => void]> = [
      ['password', () => vaults.writeVault('bench0123456789a', 'Bench', 'passwort1234', content())],
      ['kept key', () => vaults.writeVaultWithKey('bench0123456789a', 'Bench', key!, content())],
    ];
    for (const [through, save] of saves) {
      bench(`build content + encrypt (${through}) + store (${count})`, save, {
        iterations: 5,
        time: 0,
        teardown: () => {
          const size = store.get(vaultRecordKey('bench0123456789a'))!.length;
          console.log(
            `vault record with ${count} messages: ${(size / 1024).toFixed(0)} KiB (${(((size / count) * 1000) / 1024).toFixed(0)} KiB per 1 000 messages)`,
          );
        },
      });
    }
  });
}
