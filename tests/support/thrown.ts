/** The text a failure shows on screen (String of whatever was thrown), or null when nothing was. */
export function thrownText(action: () => unknown): string | null {
  try {
    action();
  } catch (e) {
    return String(e);
  }
  return null;
}
