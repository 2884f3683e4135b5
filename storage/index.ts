export * from './kv-store';
export * from './keys';
export * from './vault-cipher';
export * from './pin-lock';
export * from './vault-store';
export * from './backup-file';
