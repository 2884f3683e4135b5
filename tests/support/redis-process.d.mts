export declare function redisInstalled(): boolean;

export declare class RedisProcess {
  static start(): Promise<RedisProcess>;
  readonly url: string;
  stop(): Promise<void>;
}
