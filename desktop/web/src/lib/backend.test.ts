import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { backendClient, toCommandError } from "./backend";
import { appConfig } from "./config";

describe("toCommandError", () => {
  it.each([
    ["a backend failure", { kind: "damaged", message: "The file is damaged." }, "damaged", "The file is damaged."],
    ["a plain string", "command start_open not allowed", "other", ""],
    ["a message that is not a string", { kind: "damaged", message: 5 }, "other", ""],
    ["no message", { kind: "exists" }, "other", ""],
    ["no kind", { message: "Something." }, "other", ""],
    ["null", null, "other", ""],
    ["undefined", undefined, "other", ""],
    ["an Error", new Error("boom"), "other", ""],
    ["an unknown kind", { kind: "meteor", message: "A sentence." }, "other", "A sentence."],
  ])("reads %s", (_name, value, kind, message) => {
    expect(toCommandError(value)).toEqual({ kind, message });
  });

  it("returns a backend failure unchanged", () => {
    const failure = { kind: "cancelled", message: "Cancelled. Nothing was written." };
    expect(toCommandError(failure)).toBe(failure);
  });
});

afterEach(removeFakeBridge);

describe("backendClient", () => {
  it("sends each of the 18 commands under its own name with exactly its argument keys", async () => {
    const { calls, channels } = installFakeBridge();
    const onEvent = () => {};
    const protect = { inputs: ["/a"], format: "default" as const, passphrase: null };
    const open = { archive: "/a.kzqz", passphrase: "pw", into: null };
    await backendClient.launch();
    await backendClient.readEmails(["/m.eml"]);
    await backendClient.forgetEmails();
    await backendClient.holdPassphrase(true);
    await backendClient.inspectArchive("/a.zip");
    await backendClient.checkPassphrase("secret", "compatible");
    await backendClient.startProtect(protect, onEvent);
    await backendClient.startOpen(open, onEvent);
    await backendClient.cancelJob(7);
    await backendClient.pickInputs(false);
    await backendClient.pickArchive();
    await backendClient.pickFolder();
    await backendClient.watchDrops(onEvent);
    await backendClient.listFolder("/home");
    await backendClient.statPath("/home/a");
    await backendClient.listRoots();
    await backendClient.showInFolder("/home/a.kzqz");
    await backendClient.composeEmail("subject", "body");

    const [protectChannel, openChannel, dropChannel] = channels;
    expect(calls).toEqual([
      { command: "launch", args: undefined },
      { command: "read_emails", args: { paths: ["/m.eml"] } },
      { command: "forget_emails", args: undefined },
      { command: "hold_passphrase", args: { unsaved: true } },
      { command: "inspect_archive", args: { archive: "/a.zip" } },
      { command: "check_passphrase", args: { passphrase: "secret", format: "compatible" } },
      { command: "start_protect", args: { request: protect, onEvent: protectChannel } },
      { command: "start_open", args: { request: open, onEvent: openChannel } },
      { command: "cancel_job", args: { job: 7 } },
      { command: "pick_inputs", args: { folder: false } },
      { command: "pick_archive", args: undefined },
      { command: "pick_folder", args: undefined },
      { command: "watch_drag_drop", args: { onEvent: dropChannel } },
      { command: "list_folder", args: { path: "/home" } },
      { command: "stat_path", args: { path: "/home/a" } },
      { command: "list_roots", args: undefined },
      { command: "show_in_folder", args: { path: "/home/a.kzqz" } },
      { command: "compose_email", args: { subject: "subject", body: "body" } },
    ]);
    expect(channels).toHaveLength(3);
    // The names are the ones the program's window grants, taken from its configuration file.
    expect(calls.map((call) => call.command).sort()).toEqual([...appConfig.commands].sort());
  });

  it("hands every channel message to the caller's handler, in order", async () => {
    const { channels } = installFakeBridge();
    const seen: unknown[] = [];
    await backendClient.watchDrops((event) => seen.push(event));
    const channel = channels[0]!;
    channel.onMessage({ kind: "enter" });
    channel.onMessage({ kind: "drop", paths: ["/x"] });
    expect(seen).toEqual([{ kind: "enter" }, { kind: "drop", paths: ["/x"] }]);
  });

  it("passes the backend's rejection through untouched", async () => {
    installFakeBridge(() => Promise.reject({ kind: "exists", message: "Already there." }));
    await expect(backendClient.inspectArchive("/a")).rejects.toEqual({ kind: "exists", message: "Already there." });
  });

  it("rejects rather than throws when the host is missing", async () => {
    const launch = backendClient.launch();
    const drops = backendClient.watchDrops(() => {});
    await expect(launch).rejects.toBeInstanceOf(Error);
    await expect(drops).rejects.toBeInstanceOf(Error);
    expect(toCommandError(await launch.catch((e: unknown) => e))).toEqual({ kind: "other", message: "" });
  });
});
