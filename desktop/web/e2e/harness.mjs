// Runs the built page in Debian's chromium, served the way the desktop program serves it (same
// content security policy), with a fake host bridge answering the backend's commands. The policy and the
// command names come from the program's configuration file.
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { chromium } from "playwright-core";

export const appConfig = JSON.parse(readFileSync(new URL("../../src/config/app.json", import.meta.url), "utf8"));
export const contentSecurityPolicy = appConfig.contentSecurityPolicy.join("; ");

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

export const distDir = resolve(process.env.PAGE_DIST ?? new URL("../dist", import.meta.url).pathname);
export const componentsDir = resolve(
  process.env.COMPONENTS_DIST ?? new URL("../dist-components", import.meta.url).pathname,
);

export function startServer(root = distDir) {
  const server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://localhost");
    const path = url.pathname === "/" ? "/index.html" : url.pathname;
    const file = normalize(join(root, path));
    if (!file.startsWith(root) || !existsSync(file) || !(extname(file) in contentTypes)) {
      response.writeHead(404, { "Content-Security-Policy": contentSecurityPolicy });
      response.end();
      return;
    }
    response.writeHead(200, {
      "Content-Type": contentTypes[extname(file)],
      "Content-Security-Policy": contentSecurityPolicy,
      "Cache-Control": "no-store",
    });
    response.end(readFileSync(file));
  });
  return new Promise((resolveServer) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolveServer({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

// Installed before any page script, like the desktop host's bridge. `scenario` picks the launch reply;
// every call is recorded in window.__calls for the test to read.
function fakeBridge(scenario) {
  const calls = [];
  const violations = [];
  let nextChannel = 1;
  const channels = new Map();
  document.addEventListener("securitypolicyviolation", (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  class Channel {
    constructor(onMessage) {
      this.id = nextChannel++;
      channels.set(this.id, onMessage);
    }
    toJSON() {
      return { __nebbetChannel: this.id };
    }
  }
  const entry = (path, kind) => ({
    path,
    name: path.split("/").pop() || path,
    kind,
    size: kind === "file" ? 1234 : null,
    modified: 1700000000000,
    parent: path === "/" ? null : path.slice(0, path.lastIndexOf("/")) || "/",
  });
  const answers = {
    launch: () =>
      scenario.launchRejects
        ? Promise.reject("launch is not allowed")
        : Promise.resolve(scenario.launch ?? { action: null, paths: [], classic: false }),
    read_emails: () => Promise.resolve({ archive: null, passphrase: null, sha256: null }),
    forget_emails: () => Promise.resolve(null),
    hold_passphrase: () => Promise.resolve(null),
    inspect_archive: () =>
      Promise.resolve({ format: "KZQ1", detail: "A Nebbet archive.", needsPassphrase: true, weakEncryption: false }),
    check_passphrase: () => Promise.resolve(null),
    start_protect: () => Promise.resolve({ job: 1, output: "/home/u/a.kzqz", passphrase: "alpha beta gamma" }),
    start_open: () => Promise.resolve({ job: 2, into: "/home/u" }),
    cancel_job: () => Promise.resolve(null),
    show_in_folder: () => Promise.resolve(null),
    compose_email: () => Promise.resolve(null),
    watch_drag_drop: () => Promise.resolve(null),
    list_folder: (args) =>
      scenario.folders
        ? scenario.folders[args.path]
          ? Promise.resolve(scenario.folders[args.path])
          : Promise.reject("Could not read that folder.")
        : Promise.resolve([entry(`${args.path}/a.txt`, "file"), entry(`${args.path}/docs`, "folder")]),
    stat_path: (args) => Promise.resolve(entry(args.path, "file")),
    list_roots: () => Promise.resolve(scenario.roots ?? [entry("/", "folder")]),
    pick_inputs: () => Promise.resolve(null),
    pick_folder: () => Promise.resolve(null),
    pick_archive: () => Promise.resolve(null),
  };
  // A scenario may fix the answer of any command: {value} resolves with it, {reject} rejects with it.
  for (const [command, reply] of Object.entries(scenario.replies ?? {})) {
    answers[command] = () => ("reject" in reply ? Promise.reject(reply.reject) : Promise.resolve(reply.value));
  }
  const bridge = Object.freeze({
    invoke(command, args) {
      // What the host sends: the command name and the arguments as JSON text.
      const parsed = JSON.parse(JSON.stringify(args ?? {}));
      calls.push({ command, args: parsed });
      const answer = answers[command];
      return answer ? answer(parsed) : Promise.reject(`unknown command ${command}`);
    },
    Channel,
  });
  Object.defineProperty(window, "__nebbet", { value: bridge, writable: false, configurable: false });
  window.__calls = calls;
  // Tests replace answers while the page runs, e.g. with one that waits until the test lets it go.
  window.__answers = answers;
  window.__violations = violations;
  window.__send = (id, message) => channels.get(id)?.(JSON.parse(JSON.stringify(message)));
  // The desktop host freezes the built-in prototypes; the page must live with that.
  Object.freeze(Object.prototype);
}

export const browserArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
];

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "nebbet-page-"));
  // A persistent context is how playwright takes a user-data folder; it is a fresh one every run.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: browserArgs,
    viewport: { width: 960, height: 720 },
    locale: "en-US",
  });
  // What the page does takes many times longer on a slow, loaded machine: every wait and action may take
  // minutes (one that never ends is caught by the test's own time limit).
  context.setDefaultTimeout(240_000);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page with a scenario and collects every problem that must not happen: console errors,
// uncaught exceptions, policy violations and requests leaving the local server.
export async function openPage(context, origin, scenario, hash = "", { ready = "nav", clock = null } = {}) {
  const page = await context.newPage();
  if (clock !== null) await page.clock.install({ time: clock });
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") {
      problems.push(`console ${message.type()}: ${message.text()}`);
    }
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(`${origin}/`) || url.startsWith("data:")) {
      return route.continue();
    }
    problems.push(`outside request: ${url}`);
    return route.abort();
  });
  await page.addInitScript(fakeBridge, scenario);
  await page.goto(`${origin}/${hash}`);
  if (ready === "nav") await page.getByRole("navigation", { name: "Main" }).waitFor();
  return {
    page,
    problems,
    calls: () => page.evaluate(() => window.__calls),
    async finish() {
      const violations = await page.evaluate(() => window.__violations);
      problems.push(...violations.map((v) => `policy violation: ${v}`));
      await page.close();
      return problems;
    },
  };
}
