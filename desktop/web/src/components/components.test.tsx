import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Field, TextInput } from "./Field";
import { MessageBar } from "./MessageBar";
import { ProgressBar } from "./ProgressBar";

describe("ProgressBar", () => {
  it("fills a value over 100 to the full bar and speaks the value text", () => {
    render(<ProgressBar label="Encrypt progress" value={130} valueText="130%, 13 MB of 10 MB" />);
    const bar = screen.getByRole("progressbar", { name: "Encrypt progress" });
    expect(bar).toHaveAttribute("aria-valuenow", "100");
    expect(bar).toHaveAttribute("aria-valuetext", "130%, 13 MB of 10 MB");
    expect(screen.getByTestId("progress-fill")).toHaveStyle({ width: "100%" });
  });

  it("clamps a negative value to an empty bar", () => {
    render(<ProgressBar label="p" value={-5} valueText="x" />);
    expect(screen.getByTestId("progress-fill")).toHaveStyle({ width: "0%" });
  });

  it("shows the indeterminate bar and still its value text without a value", () => {
    render(<ProgressBar label="Extract progress" valueText="3 MB so far" />);
    const bar = screen.getByRole("progressbar", { name: "Extract progress" });
    expect(bar).not.toHaveAttribute("aria-valuenow");
    expect(screen.getByTestId("progress-indeterminate")).toBeInTheDocument();
    expect(screen.getByText("3 MB so far")).toBeInTheDocument();
  });
});

describe("Field", () => {
  it("binds the label, shows the hint before the error and describes the control by both", () => {
    render(
      <Field id="own" label="Your passphrase" hint="Long is good." error="Too short.">
        <TextInput id="own" value="" onChange={() => {}} />
      </Field>,
    );
    const input = screen.getByLabelText("Your passphrase");
    expect(input).toHaveAccessibleDescription("Long is good. Too short.");
    expect(input).toHaveAttribute("aria-invalid", "true");
    const hint = screen.getByText("Long is good.");
    const error = screen.getByRole("alert");
    expect(error).toHaveTextContent("Too short.");
    expect(hint.compareDocumentPosition(error) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("has no description and no alert without hint and error", () => {
    render(
      <Field id="plain" label="Plain">
        <TextInput id="plain" value="" onChange={() => {}} />
      </Field>,
    );
    expect(screen.getByLabelText("Plain")).not.toHaveAttribute("aria-describedby");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });
});

describe("MessageBar", () => {
  it.each([
    ["error", "alert"],
    ["warning", "alert"],
    ["success", "status"],
    ["info", "status"],
  ] as const)("a %s bar has the role %s", (variant, role) => {
    render(<MessageBar variant={variant} title="Title" />);
    expect(screen.getByRole(role)).toHaveTextContent("Title");
  });
});
