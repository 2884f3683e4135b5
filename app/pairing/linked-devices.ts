import { checkClaimedKeyPackage } from '../messaging/direct-chat';
import { addMemberSequence, commitInTurn } from '../groups/membership';
import type { GroupsHost } from '../groups/host';
import type { LinkedDevice } from '../state/records';

/** The device list with `device` in place of any earlier entry for its inbox. */
export function withDevice(devices: LinkedDevice[], device: LinkedDevice): LinkedDevice[] {
  return [...devices.filter((d) => d.inbox_id !== device.inbox_id), device];
}

/**
 * Adds one device to a group, unless it is a member already. The claimed package must be the
 * device's and bound to its id; a device known by fingerprint must show that very key.
 */
export async function addDeviceToGroup(
  g: GroupsHost,
  groupId: string,
  device: Pick<LinkedDevice, 'inbox_id' | 'safety_fingerprint'>,
): Promise<boolean> {
  const client = g.messenger.state.get().client;
  if (!client) return false;
  if (client.getGroup(groupId).members.some((member) => member.inbox_id === device.inbox_id)) return false;
  const keyPackage = await g.relay.claimKeyPackage(device.inbox_id);
  const info = checkClaimedKeyPackage(g.clients, keyPackage, device.inbox_id);
  if (device.safety_fingerprint && device.safety_fingerprint !== info.safety_fingerprint) return false;
  await addMemberSequence(g, groupId, keyPackage, device.inbox_id);
  return true;
}

/** Makes every linked device of the user a member of the group; a device that fails is skipped. */
export async function addLinkedDevicesToGroup(g: GroupsHost, groupId: string): Promise<void> {
  const devices = g.messenger.state.get().linkedDevices;
  let added = 0;
  for (const device of devices) {
    try {
      if (await addDeviceToGroup(g, groupId, device)) added++;
    } catch (error) {
      g.platform.log('Linked device not added:', error);
    }
  }
  if (added === 0) return;
  g.refreshGroups();
  g.saveVault();
}

/** Removes a device from every chat it is in and forgets it; the device itself is not told. */
export async function unlinkDevice(g: GroupsHost, inboxId: string, label: string): Promise<void> {
  const m = g.messenger;
  const client = m.state.get().client;
  if (!client) return;
  let removed = 0;
  for (const group of client.listGroups()) {
    if (!group.members.some((member) => member.inbox_id === inboxId)) continue;
    try {
      await commitInTurn(g, group.group_id, () => client.removeMember(group.group_id, inboxId));
      removed++;
    } catch (error) {
      g.platform.log('Device not removed from a chat:', error);
    }
  }
  m.state.update((s) => ({ linkedDevices: s.linkedDevices.filter((d) => d.inbox_id !== inboxId) }));
  g.refreshGroups();
  g.saveVault();
  g.showToast(`Gerät „${label}“ getrennt & aus ${removed} Chat(s) kryptografisch ausgesperrt`);
}
