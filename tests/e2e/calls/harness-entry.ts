// The calls module on its own in a page, without the messenger around it.
import { CallSession } from '../../../calls/call-session';
import { GroupCallMesh } from '../../../calls/group-mesh';

Object.assign(globalThis, { KzCalls: { CallSession, GroupCallMesh } });
