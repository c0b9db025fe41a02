import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import packageJson from "../../package.json";
import { appConfig } from "./config";

describe("appConfig", () => {
  // npm keeps its own copy of the version; the program's configuration file is the one to change.
  it("gives the page's package the program's version", () => {
    expect(packageJson.version).toBe(appConfig.version);
  });

  it("names the document after the product", () => {
    const html = readFileSync(`${process.cwd()}/index.html`, "utf8");
    expect(html).toContain(`<title>${appConfig.productName}</title>`);
  });
});
