import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { isolated, Name, visibleText } from "./display";

describe("names as the page shows them", () => {
  it.each([
    ["plain", "/home/u/photos.kzqz", "/home/u/photos.kzqz"],
    ["right-to-left override", "invoice\u202Efdp.exe", "invoice\\u202Efdp.exe"],
    [
      "every bidirectional control",
      "\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061C",
      "\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069\\u200E\\u200F\\u061C",
    ],
    [
      "zero-width space, word joiner, byte order mark, soft hyphen",
      "a\u200Bb\u2060c\uFEFFd\u00ADe",
      "a\\u200Bb\\u2060c\\uFEFFd\\u00ADe",
    ],
    ["control characters", "a\nb\tc\u0000d\u007Fe\u009Bf", "a\\u000Ab\\u0009c\\u0000d\\u007Fe\\u009Bf"],
    ["line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"],
    ["a tag character beyond the first plane", "flag\u{E0041}", "flag\\u{E0041}"],
    ["right-to-left letters stay", "/d/\u05e9\u05dc\u05d5\u05dd.zip", "/d/\u05e9\u05dc\u05d5\u05dd.zip"],
    [
      "joiners that shape letters and emoji stay",
      "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645 \u{1F469}\u200D\u{1F4BB}",
      "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645 \u{1F469}\u200D\u{1F4BB}",
    ],
    ["the replacement character of a name that was not UTF-8", "bad\uFFFDname", "bad\uFFFDname"],
  ])("%s", (_name, text, shown) => {
    expect(visibleText(text)).toBe(shown);
    expect(isolated(text)).toBe(`\u2068${shown}\u2069`);
  });

  it("puts a name that stands alone in an isolating element", () => {
    const { container } = render(<Name text={"invoice\u202Efdp.exe"} />);
    expect(container.innerHTML).toBe("<bdi>invoice\\u202Efdp.exe</bdi>");
  });
});
