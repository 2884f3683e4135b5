import { afterAll, afterEach, beforeAll } from 'vitest';
import { realTimers } from '../../relay/timers';
import type { CryptoCoreModule } from '../../app/crypto/crypto-core';
import { sendComposer } from '../../app/messaging/outgoing';
import { RelayProcess } from './relay-process.mjs';
import { startFixture } from './session-fixture';

type Fixture = Awaited<ReturnType<typeof startFixture>>;

/** One person in Node: a session on the real crypto core, talking to a real relay. */
export interface Person extends Fixture {
  name: string;
  inbox: string;
  entries(groupId: string): ReturnType<Fixture['state']['get']>['messagesByGroup'][string];
  texts(groupId: string): (string | undefined)[];
  group(groupId: string): ReturnType<Fixture['state']['get']>['groups'][number] | undefined;
  /** Types the text into the composer of the open chat and sends it. */
  send(text: string): Promise<void>;
}

/** The people of one test; what they logged and show is reported when a wait runs out. */
export class People {
  private readonly all: Person[] = [];

  constructor(
    private readonly core: CryptoCoreModule,
    private readonly relayUrl: () => string,
  ) {}

  /** A person with a new identity; with `fresh`, one still on the start screen (a device to pair). */
  async add(name: string, fresh = false): Promise<Person> {
    const f = await startFixture(this.core, { relayUrl: this.relayUrl(), timers: realTimers });
    const person: Person = {
      ...f,
      name,
      inbox: '',
      entries: (groupId) => f.state.get().messagesByGroup[groupId] ?? [],
      texts: (groupId) =>
        person
          .entries(groupId)
          .filter((e) => e.kind !== 'system')
          .map((e) => e.text),
      group: (groupId) => f.state.get().groups.find((g) => g.group_id === groupId),
      send: async (text) => {
        f.state.update((s) => ({ composer: { ...s.composer, text } }));
        await sendComposer(f.session.messenger);
      },
    };
    this.all.push(person);
    if (fresh) return person;
    await f.session.createIdentity(name, 'passwort1234');
    await this.until(() => f.state.get().connected, `${name} connected`);
    person.inbox = f.state.get().profile!.inbox_id;
    return person;
  }

  /** Polls until read gives a truthy value; a timeout names what each person logged and shows. */
  async until<T>(read: () => T | undefined | null | false, what: string, timeoutMs = 15_000): Promise<T> {
    const start = Date.now();
    for (;;) {
      const value = read();
      if (value) return value;
      if (Date.now() - start > timeoutMs) {
        const seen = this.all.flatMap((p) => [
          ...p.platform.logged.map(({ prefix, error }) => `${p.name} logged ${prefix} ${String(error)}`),
          ...(p.state.get().toast ? [`${p.name} shows "${p.state.get().toast}"`] : []),
        ]);
        throw new Error(`timed out waiting for ${what}${seen.length ? `; ${seen.join(' | ')}` : ''}`);
      }
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  dispose(): void {
    this.all.splice(0).forEach((p) => p.session.dispose());
  }
}

/** A relay process (started with `relayArgs`) for the suite and the people of each test, whose sessions end after it. */
export function peopleOnRelay(core: CryptoCoreModule, relayArgs: string[] = []): { people: People; relayUrl: () => string } {
  let relay: RelayProcess | undefined;
  const relayUrl = () => relay!.baseUrl;
  const people = new People(core, relayUrl);
  beforeAll(async () => {
    relay = await RelayProcess.start(relayArgs);
  });
  afterEach(() => people.dispose());
  afterAll(() => relay?.stop());
  return { people, relayUrl };
}
