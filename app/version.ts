export const APP_NAME = 'Kelvrane Zire';
export const APP_VERSION = '1.0.0';
export const APP_VERSION_CODE = 13;
/** Shown for a health answer without `protocol`. */
export const MLS_IMPLEMENTATION = 'Kelvrane MLS (RFC 9420)';
/** Short name of the MLS implementation in chat system texts. */
export const MLS_SHORT_NAME = 'Kelvrane MLS';
