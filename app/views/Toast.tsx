import { useAppState } from './common/use-app-state';

/** The live region stays in the page while no toast shows: screen readers announce what appears in it. */
export function Toast() {
  const text = useAppState((s) => s.toast);
  return (
    <div class="toast-region" role="status" aria-live="polite">
      {text !== null && <div class="toast">{text}</div>}
    </div>
  );
}
