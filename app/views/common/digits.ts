/** PIN fields take at most 6 digits and silently drop anything else. */
export const pinDigits = (text: string): string => text.replace(/[^0-9]/g, '').slice(0, 6);
