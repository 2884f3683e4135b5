/** Keys of the persistent key-value store. Their texts are a stored format: never change them. */
export const VAULT_INDEX_KEY = 'vez_vault_index_v1';
export const RELAY_URL_KEY = 'vez_relay_url_v1';
export const THEME_KEY = 'kelvrane_theme_v1';

export const vaultRecordKey = (id: string): string => `vez_vault_blob_v1_${id}`;
export const pinLockKey = (id: string): string => `vez_pin_lock_v1_${id}`;
export const pinSlotTwoKey = (id: string): string => `vez_pin_slot2_v2_${id}`;
export const pinFailsKey = (id: string): string => `vez_pin_fails_v1_${id}`;
export const legacyDuressKey = (id: string): string => `vez_duress_pin_v1_${id}`;
