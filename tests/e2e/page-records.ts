import type { Page } from 'playwright-core';
import { DATABASE_NAME } from '../../storage/page-store';

/**
 * The application's records as the page stores them: in IndexedDB, or in localStorage for a
 * build that keeps them there. For tests and benchmarks that look behind the user interface.
 */
export const pageRecords = {
  /** Every record of the page's store. */
  read(page: Page): Promise<Record<string, string>> {
    return page.evaluate(
      (name) =>
        new Promise<Record<string, string>>((resolve) => {
          const legacy = Object.fromEntries(Object.entries(localStorage).filter(([key]) => /^(vez_|kelvrane_)/.test(key)));
          const open = indexedDB.open(name);
          open.onupgradeneeded = () => open.transaction!.abort();
          open.onerror = () => resolve(legacy);
          open.onsuccess = () => {
            const db = open.result;
            const tx = db.transaction('records', 'readonly');
            const keys = tx.objectStore('records').getAllKeys();
            const values = tx.objectStore('records').getAll();
            tx.oncomplete = () => {
              db.close();
              resolve({ ...legacy, ...Object.fromEntries(keys.result.map((key, i) => [String(key), values.result[i] as string])) });
            };
          };
        }),
      DATABASE_NAME,
    );
  },

  /** Writes a record where the page keeps its records; a refused write rejects. */
  write(page: Page, key: string, value: string): Promise<void> {
    return page.evaluate(
      ({ name, key, value }) =>
        new Promise<void>((resolve, reject) => {
          const open = indexedDB.open(name);
          open.onupgradeneeded = () => open.transaction!.abort();
          open.onerror = () => {
            try {
              localStorage.setItem(key, value);
              resolve();
            } catch (e) {
              reject(e);
            }
          };
          open.onsuccess = () => {
            const db = open.result;
            const tx = db.transaction('records', 'readwrite');
            tx.objectStore('records').put(value, key);
            tx.oncomplete = () => {
              db.close();
              resolve();
            };
            tx.onabort = () => reject(tx.error);
          };
        }),
      { name: DATABASE_NAME, key, value },
    );
  },
};
