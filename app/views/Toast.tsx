import { useAppState } from './common/use-app-state';

export function Toast() {
  const text = useAppState((s) => s.toast);
  if (text === null) return null;
  return (
    <div class="toast" role="status">
      {text}
    </div>
  );
}
