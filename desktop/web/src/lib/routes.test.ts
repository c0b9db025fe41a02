import { describe, expect, it } from "vitest";
import { routeOf } from "./routes";

describe("routeOf", () => {
  it.each([
    ["#protect", "protect"],
    ["#unlock", "unlock"],
    ["#notices", "notices"],
    ["", "protect"],
    ["#", "protect"],
    ["#Unlock", "protect"],
    ["#unlock/", "protect"],
    ["#main-content", "protect"],
    ["#somewhere", "protect"],
  ])("%j shows the %s page", (hash, route) => {
    expect(routeOf(hash)).toBe(route);
  });
});
