/** Records that cross the crypto core's boundary, as the core's adapter defines them. */
import type { IncomingGroupEvent, InnerPayload } from '../../crypto-core/js/client';

export type {
  AddMemberResult,
  BlindMailboxCreds,
  ChecklistItemDef,
  ClientProfile,
  CommitConfirmation,
  EncryptedOutbound,
  GroupMemberInfo,
  GroupSummary,
  IncomingGroupEvent,
  InnerPayload,
  KeyPackageInfo,
  MemberIdentity,
  RemoveMemberResult,
} from '../../crypto-core/js/client';

export type PayloadOf<T extends InnerPayload['type']> = Extract<InnerPayload, { type: T }>;
export type ApplicationEvent = Extract<IncomingGroupEvent, { event: 'application' }>;
export type EpochChangedEvent = Extract<IncomingGroupEvent, { event: 'epoch_changed' }>;
