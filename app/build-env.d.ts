/** The app's version and version code, compiled in from the bundled update manifest. */
declare const __KZ_APP_VERSION__: string;
declare const __KZ_APP_VERSION_CODE__: number;
