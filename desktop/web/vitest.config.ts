import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // Role queries in jsdom are slow on a shared machine, many times slower on a loaded one; the limit
    // guards against hangs, not speed.
    testTimeout: 240_000,
    // Sizes and numbers are written in the user's locale; the tables of expected text, and the mail
    // fixture the backend's mail reader is tested with, are in English. LC_ALL outranks LANG, so a
    // German LC_ALL would otherwise write "1,2 MB".
    env: { LANG: "en_US.UTF-8", LC_ALL: "en_US.UTF-8" },
  },
});
