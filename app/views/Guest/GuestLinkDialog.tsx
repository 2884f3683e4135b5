import { useState } from 'preact/hooks';
import { Link2 } from 'lucide-preact';
import { createGuestLink } from '../../guest/host';
import { DEFAULT_GUEST_HOURS, GUEST_HOURS } from '../../guest/links';
import { openDialog } from '../../state/screen-actions';
import { useSession } from '../common/context';
import { Dialog } from '../common/Dialog';

/** " Einmal-Gastlink (ohne App!)": label and lifetime of a new guest link. */
export function GuestLinkDialog() {
  const session = useSession();
  const [label, setLabel] = useState('');
  const [hours, setHours] = useState<number>(DEFAULT_GUEST_HOURS);
  const [busy, setBusy] = useState(false);
  const submit = async (e: Event) => {
    e.preventDefault();
    setBusy(true);
    if (await createGuestLink(session.guests, hours, label)) setLabel('');
    setBusy(false);
  };
  return (
    <Dialog title=" Einmal-Gastlink (ohne App!)" onClose={() => openDialog(session.state, null)}>
      <form class="form" onSubmit={(e) => void submit(e)}>
        <p class="hint">
          Ideal für Kunden, Handwerker oder Bekannte ohne App: Der 256-Bit XChaCha20-Schlüssel liegt nur im <code>#guest=</code>-Fragment –
          dein Gast öffnet einfach den Link im Browser und chattet oder sendet Dateien bis 25 MB 100 % E2EE!
        </p>
        <div class="field">
          <label for="guest-label">Bezeichnung (nur für dich sichtbar)</label>
          <input
            id="guest-label"
            placeholder="z. B. Kunde Müller · Zugangsdaten"
            value={label}
            onInput={(e) => setLabel(e.currentTarget.value)}
          />
        </div>
        <div class="field">
          <span class="label">Gültigkeitsdauer (danach spurlos gelöscht)</span>
          <div class="guest-hours" role="group" aria-label="Gültigkeitsdauer">
            {GUEST_HOURS.map((h) => (
              <button
                key={h}
                type="button"
                class={hours === h ? 'btn mode active' : 'btn mode'}
                aria-pressed={hours === h}
                onClick={() => setHours(h)}
              >
                {h} Std.
              </button>
            ))}
          </div>
        </div>
        <button class="btn btn-primary guest-amber" type="submit" disabled={busy}>
          <Link2 size={16} /> Gastlink erzeugen & kopieren
        </button>
      </form>
    </Dialog>
  );
}
