export * from './types';
export * from './timers';
export * from './endpoint';
export * from './rest-client';
export * from './live-channel';
