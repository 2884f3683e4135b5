/** The compiled-in default relay endpoint (build variable KZ_DEFAULT_RELAY). */
declare const __KZ_DEFAULT_RELAY__: string;
