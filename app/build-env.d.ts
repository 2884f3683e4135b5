/** The app's version and version code, compiled in from the bundled update manifest. */
declare const __KZ_APP_VERSION__: string;
declare const __KZ_APP_VERSION_CODE__: number;
/** Public key (base64) of the release key that signs update manifests, compiled in at build time. */
declare const __KZ_UPDATE_PUBLIC_KEY__: string;
