// The page's lint: the recommended JavaScript, TypeScript and React rules, with the rules of hooks, and the
// boundaries between the page's folders. Run by `npm run lint` (no warnings allowed) and by scripts/test.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import react from "eslint-plugin-react";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// Layers, lowest first: lib, components, the features, pages (and App over them). A folder imports only
// from below it, and a feature never from another feature: what two features share moves down.
const features = ["job", "browser", "drop", "email"];
const rules = {
  lib: {
    above: ["components", ...features, "pages", "App"],
    message: "lib/ is the lowest layer: it imports no other folder of the page.",
  },
  components: {
    above: [...features, "pages", "App"],
    message: "components/ import only lib/: pass what a feature knows in as props.",
  },
  pages: { above: ["App"], message: "pages/ stand below App: pass what they need in as props." },
  ...Object.fromEntries(
    features.map((feature) => [
      feature,
      {
        above: [...features.filter((other) => other !== feature), "pages", "App"],
        message: "A feature imports only components/ and lib/: move what features share down to one of them.",
      },
    ]),
  ),
};
const boundaries = Object.entries(rules).map(([folder, { above, message }]) => ({
  files: [`src/${folder}/**`],
  rules: {
    "no-restricted-imports": ["error", { patterns: [{ regex: `^\\.\\./(${above.join("|")})(/|$)`, message }] }],
  },
}));

export default defineConfig(
  { ignores: ["dist", "node_modules"] },
  js.configs.recommended,
  tseslint.configs.strict,
  tseslint.configs.stylistic,
  {
    rules: {
      // Empty callbacks are how the page ignores a refused promise on purpose.
      "@typescript-eslint/no-empty-function": "off",
      // Tests index what they have just found with `!`.
      "@typescript-eslint/no-non-null-assertion": "off",
      // The tests' stand-in bridges have an empty channel class.
      "@typescript-eslint/no-extraneous-class": "off",
      // The command client types a command that answers nothing as `invoke<void>`.
      "@typescript-eslint/no-invalid-void-type": "off",
    },
  },
  {
    files: ["**/*.{ts,tsx}"],
    ...react.configs.flat.recommended,
    settings: { react: { version: "detect" } },
  },
  { files: ["**/*.{ts,tsx}"], ...react.configs.flat["jsx-runtime"] },
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    // An effect that takes a hand-off once lists only the hand-off, and says so where it sets the rule aside.
    rules: { "react-hooks/rules-of-hooks": "error", "react-hooks/exhaustive-deps": "error" },
  },
  { files: ["src/**", "e2e/fixture/**"], languageOptions: { globals: globals.browser } },
  {
    files: ["e2e/*.mjs", "tools/**", "*.config.{js,ts}", "e2e/fixture/vite.config.ts"],
    languageOptions: { globals: globals.node },
  },
  // The chromium tests pass functions to the page to run there.
  { files: ["e2e/*.mjs"], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
  ...boundaries,
);
