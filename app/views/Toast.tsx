export function Toast({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <div class="toast" role="status">
      {text}
    </div>
  );
}
