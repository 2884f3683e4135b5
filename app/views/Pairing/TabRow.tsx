import type { ComponentChildren } from 'preact';

/** A row of tabs; the chosen one is marked. */
export function TabRow<T extends string>({
  tabs,
  value,
  onChoose,
}: {
  tabs: readonly (readonly [T, ComponentChildren])[];
  value: T;
  onChoose: (tab: T) => void;
}) {
  return (
    <nav class="tabs" role="tablist">
      {tabs.map(([id, text]) => (
        <button
          key={id}
          role="tab"
          type="button"
          class={value === id ? 'tab active' : 'tab'}
          aria-selected={value === id}
          onClick={() => onChoose(id)}
        >
          {text}
        </button>
      ))}
    </nav>
  );
}
