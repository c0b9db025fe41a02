import type { NebbetBridge } from "../lib/backend";

export interface BridgeCall {
  command: string;
  args: Record<string, unknown> | undefined;
}

export class FakeChannel {
  constructor(readonly onMessage: (message: unknown) => void) {}
}

// A stand-in for the desktop host's bridge: it records every call, answers it as the test says (null
// when it says nothing), and keeps the channels the page made so the test can send their messages.
export function installFakeBridge(
  answer: (command: string, args: Record<string, unknown> | undefined) => Promise<unknown> = () =>
    Promise.resolve(null),
) {
  const calls: BridgeCall[] = [];
  const channels: FakeChannel[] = [];
  const bridge: NebbetBridge = {
    invoke: (command, args) => {
      calls.push({ command, args });
      return answer(command, args);
    },
    Channel: class extends FakeChannel {
      constructor(onMessage: (message: unknown) => void) {
        super(onMessage);
        channels.push(this);
      }
    },
  };
  window.__nebbet = bridge;
  return { calls, channels };
}

export function removeFakeBridge() {
  delete window.__nebbet;
}
