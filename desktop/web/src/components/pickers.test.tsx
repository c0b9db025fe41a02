import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { PassphraseField } from "./PassphraseField";
import { PathPicker } from "./PathPicker";

function Passphrases({ error }: { error: string | null }) {
  const [shown, setShown] = useState(false);
  const [first, setFirst] = useState("");
  const [second, setSecond] = useState("");
  return (
    <PassphraseField
      inputs={[
        { id: "first", label: "Passphrase", value: first, onChange: setFirst, error },
        { id: "second", label: "Again", value: second, onChange: setSecond },
      ]}
      shown={shown}
      onShownChange={setShown}
    />
  );
}

describe("PassphraseField", () => {
  it("shows and hides every box together", async () => {
    const user = userEvent.setup();
    render(<Passphrases error={null} />);
    const boxes = [screen.getByLabelText("Passphrase"), screen.getByLabelText("Again")];
    for (const box of boxes) expect(box).toHaveAttribute("type", "password");
    await user.click(screen.getByText("Show passphrase"));
    for (const box of boxes) expect(box).toHaveAttribute("type", "text");
    expect(screen.getByLabelText("Passphrase")).not.toHaveAttribute("aria-invalid");
  });

  it.each([
    ["A sentence", true],
    ["", false],
  ])("marks the box with the error %j and says it only when it has words", (error, said) => {
    render(<Passphrases error={error} />);
    expect(screen.getByLabelText("Passphrase")).toHaveAttribute("aria-invalid", "true");
    expect(screen.getByLabelText("Again")).not.toHaveAttribute("aria-invalid");
    expect(screen.queryByRole("alert") !== null).toBe(said);
  });
});

// Two pickers sharing the page's one browser, as on the Extract page.
function TwoPickers() {
  const [browsing, setBrowsing] = useState<"a" | "b" | null>(null);
  const picker = (id: "a" | "b") => (
    <PathPicker
      picks={[{ label: `Pick ${id}`, onPick: () => {} }]}
      browses={[{ id, label: `Browse ${id}` }]}
      browsing={browsing}
      onBrowse={setBrowsing}
      renderBrowser={(which, close) => (
        <button type="button" onClick={close}>
          Close {which}
        </button>
      )}
      label={`Chosen ${id}`}
      paths={[]}
      empty={`Nothing ${id}`}
    />
  );
  return (
    <>
      {picker("a")}
      {picker("b")}
    </>
  );
}

describe("PathPicker", () => {
  it("shows the browser beside the button that opened it, one at a time, until it is closed", async () => {
    const user = userEvent.setup();
    render(<TwoPickers />);
    await user.click(screen.getByRole("button", { name: "Browse a" }));
    expect(screen.getByRole("button", { name: "Close a" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Browse b" }));
    expect(screen.queryByRole("button", { name: "Close a" })).not.toBeInTheDocument();
    const close = screen.getByRole("button", { name: "Close b" });
    expect(screen.getByRole("button", { name: "Browse b" }).compareDocumentPosition(close)).toBe(
      Node.DOCUMENT_POSITION_FOLLOWING,
    );
    await user.click(close);
    expect(screen.queryByRole("button", { name: /^Close/ })).not.toBeInTheDocument();
    expect(screen.getAllByText(/^Nothing/)).toHaveLength(2);
  });
});
