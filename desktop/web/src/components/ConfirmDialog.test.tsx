import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "./ConfirmDialog";

function Harness({ onConfirm }: { onConfirm: () => void | Promise<void> }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Start over
      </button>
      <ConfirmDialog
        open={open}
        title="Have you saved the passphrase?"
        body="It is shown only here."
        confirmLabel="I have saved it"
        cancelLabel="Go back"
        onConfirm={onConfirm}
        onClose={() => setOpen(false)}
      />
    </>
  );
}

async function openDialog(onConfirm: () => void | Promise<void> = vi.fn()) {
  const user = userEvent.setup();
  render(<Harness onConfirm={onConfirm} />);
  const opener = screen.getByRole("button", { name: "Start over" });
  await user.click(opener);
  const dialog = await screen.findByRole("dialog", { name: "Have you saved the passphrase?" });
  return { user, opener, dialog };
}

describe("ConfirmDialog", () => {
  it("opens with the focus on cancel and keeps Tab inside", async () => {
    const { user, dialog } = await openDialog();
    const cancel = screen.getByRole("button", { name: "Go back" });
    expect(cancel).toHaveFocus();
    expect(screen.getByRole("button", { name: "Close dialog" })).toBeInTheDocument();
    for (let i = 0; i < 5; i++) {
      await user.tab();
      expect(dialog).toContainElement(document.activeElement as HTMLElement);
    }
    await user.tab({ shift: true });
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
  });

  it("closes on Escape without confirming and gives the focus back", async () => {
    const onConfirm = vi.fn();
    const { user, opener } = await openDialog(onConfirm);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(onConfirm).not.toHaveBeenCalled();
    await waitFor(() => expect(opener).toHaveFocus());
  });

  it.each(["Go back", "Close dialog"])("closes through %s without confirming", async (name) => {
    const onConfirm = vi.fn();
    const { user } = await openDialog(onConfirm);
    await user.click(screen.getByRole("button", { name }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("waits for the confirm to finish, ignoring Escape meanwhile, then closes", async () => {
    let finish: () => void = () => {};
    const onConfirm = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const { user } = await openDialog(onConfirm);
    await user.click(screen.getByRole("button", { name: "I have saved it" }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await act(async () => finish());
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("stays open and shows a failed confirm", async () => {
    const { user } = await openDialog(() => Promise.reject(new Error("Could not save.")));
    await user.click(screen.getByRole("button", { name: "I have saved it" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Could not save.");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });
});
