export declare const RELAY_BINARY: string;
export declare const RELAY_MISSING: string;
export declare function relayBuilt(): boolean;

export declare class RelayProcess {
  constructor(extraArgs?: string[]);
  static start(extraArgs?: string[]): Promise<RelayProcess>;
  readonly port: number;
  readonly baseUrl: string;
  launch(): Promise<void>;
  stop(): Promise<void>;
}
