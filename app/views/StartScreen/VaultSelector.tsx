import { Trash } from 'lucide-preact';
import { useSession } from '../context';
import { useAppState } from '../use-app-state';

export function VaultSelector() {
  const session = useSession();
  const s = useAppState(session.state);
  const remove = () => {
    if (!s.selectedVaultId) return;
    session.deps.vaults.deleteVault(s.selectedVaultId);
    session.refreshVaultList();
    const first = session.state.get().vaultList[0];
    session.state.update({
      selectedVaultId: first?.id ?? '',
      pinInput: '',
      useMasterPassword: false,
      ...(first ? {} : { startMode: 'create' as const }),
    });
  };
  return (
    <div class="field">
      <label for="vault-select">Lokaler verschlüsselter Tresor</label>
      <div class="row">
        <select
          id="vault-select"
          value={s.selectedVaultId}
          onChange={(e) => session.state.update({ selectedVaultId: e.currentTarget.value, pinInput: '', useMasterPassword: false })}
        >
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
