export const APP_NAME = 'Kelvrane Zire';
export const APP_VERSION: string = __KZ_APP_VERSION__;
export const APP_VERSION_CODE: number = __KZ_APP_VERSION_CODE__;
/** Update manifests count only when signed by this key (build setting KZ_UPDATE_PUBLIC_KEY). */
export const UPDATE_PUBLIC_KEY: string = __KZ_UPDATE_PUBLIC_KEY__;
/** Shown for a health answer without `protocol`. */
export const MLS_IMPLEMENTATION = 'Kelvrane MLS (RFC 9420)';
/** Short name of the MLS implementation in chat system texts. */
export const MLS_SHORT_NAME = 'Kelvrane MLS';
