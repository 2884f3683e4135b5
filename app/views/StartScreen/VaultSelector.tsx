import { Trash } from 'lucide-preact';
import { chooseVault } from '../../state/screen-actions';
import { deleteVault } from '../../session/unlock';
import { useSession } from '../common/context';
import { useAppState } from '../common/use-app-state';

export function VaultSelector() {
  const session = useSession();
  const s = useAppState((s) => ({ selectedVaultId: s.selectedVaultId, vaultList: s.vaultList, busy: s.busy }));
  const remove = () => {
    if (s.selectedVaultId) deleteVault(session, s.selectedVaultId);
  };
  return (
    <div class="field">
      <label for="vault-select">Lokaler verschlüsselter Tresor</label>
      <div class="row">
        <select id="vault-select" value={s.selectedVaultId} onChange={(e) => chooseVault(session.state, e.currentTarget.value)}>
          {s.vaultList.map((v) => (
            <option key={v.id} value={v.id}>
              {`${v.label} (${v.id.slice(0, 8)}…)`}
            </option>
          ))}
        </select>
        <button class="btn btn-danger icon-btn" type="button" title="Tresor lokal löschen" onClick={remove} disabled={s.busy}>
          <Trash size={16} />
        </button>
      </div>
    </div>
  );
}
