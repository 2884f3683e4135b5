import type { ChecklistItemDef } from '../crypto/records';

export type { ChecklistItemDef };

/** The `poll` field of a poll entry. Field names are the vault's: keep them. */
export interface PollRecord {
  poll_id: string;
  question: string;
  /** Their order fixes the option indices. */
  options: string[];
  allow_multiple: boolean;
  /** Inbox id → that voter's current selection; an empty list is no vote. */
  votes: Record<string, number[]>;
}

/** The `checklist` field of a checklist entry. Field names are the vault's: keep them. */
export interface ChecklistRecord {
  checklist_id: string;
  title: string;
  items: ChecklistItemDef[];
}
