import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { EmailFindings } from "../lib/contract";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { useEmailIntake } from "./useEmailIntake";

const none: EmailFindings = { archive: null, passphrase: null, sha256: null };

// The mails answer by their first path: what each holds, as the host would find it.
function intakeWith(mails: Record<string, EmailFindings>) {
  const bridge = installFakeBridge((command, args) =>
    Promise.resolve(command === "read_emails" ? (mails[(args?.paths as string[])[0]!] ?? none) : null),
  );
  const { result } = renderHook(() => useEmailIntake());
  const forgets = () => bridge.calls.filter((call) => call.command === "forget_emails").length;
  return { result, forgets };
}

afterEach(() => removeFakeBridge());

describe("useEmailIntake", () => {
  it("gathers an archive mail and its passphrase mail dropped apart, and tells plain mails from them", async () => {
    const { result } = intakeWith({
      "/m/archive.eml": { archive: "/saved/a.kzqz", passphrase: null, sha256: "ab".repeat(32) },
      "/m/passphrase.eml": { archive: null, passphrase: "correct horse", sha256: null },
    });
    expect(await act(() => result.current.read(["/m/archive.eml"], 1))).toBe(true);
    expect(await act(() => result.current.read(["/m/passphrase.eml"], 2))).toBe(true);
    expect(result.current.findings).toEqual({
      id: 2,
      archive: "/saved/a.kzqz",
      passphrase: "correct horse",
      sha256: "ab".repeat(32),
    });
    // Plain mails are files to protect: what the earlier mails held stays.
    expect(await act(() => result.current.read(["/m/plain.eml"], 3))).toBe(false);
    expect(result.current.findings?.id).toBe(2);
  });

  it("keeps the saved archive while a job reads it, and forgets it once the job lets go", async () => {
    const { result, forgets } = intakeWith({
      "/m/archive.eml": { archive: "/saved/a.kzqz", passphrase: "pw", sha256: null },
    });
    await act(() => result.current.read(["/m/archive.eml"], 1));
    act(() => result.current.setArchiveInUse(true));
    expect(result.current.archiveInUse()).toBe(true);
    act(() => result.current.forget());
    expect(result.current.findings).not.toBeNull();
    expect(forgets()).toBe(0);

    act(() => result.current.setArchiveInUse(false));
    act(() => result.current.forget());
    expect(result.current.findings).toBeNull();
    expect(forgets()).toBe(1);
  });
});
