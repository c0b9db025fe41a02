import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// findBy and waitFor give up after a second by default: rendering in jsdom takes many times longer on a
// slow, loaded machine. A wait that never ends is caught by the test's own time limit.
configure({ asyncUtilTimeout: 240_000 });

afterEach(() => {
  cleanup();
});
