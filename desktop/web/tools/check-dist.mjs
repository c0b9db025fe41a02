// Fails the build unless dist/ holds exactly what the desktop program embeds: the document, one
// script and one style sheet under assets/, the document naming both and carrying no inline script.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";

const dist = process.argv[2] ? resolve(process.argv[2]) : new URL("../dist/", import.meta.url).pathname;

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [relative(dist, path)];
  });
}

const files = walk(dist).sort();
const script = files.find((f) => /^assets\/index-[A-Za-z0-9_-]+\.js$/.test(f));
const style = files.find((f) => /^assets\/index-[A-Za-z0-9_-]+\.css$/.test(f));
const problems = [];
if (files.length !== 3 || !files.includes("index.html") || !script || !style) {
  problems.push(`expected index.html, assets/index-<hash>.js and assets/index-<hash>.css, found: ${files.join(", ")}`);
} else {
  const html = readFileSync(join(dist, "index.html"), "utf8");
  if (!html.includes(`<script type="module" crossorigin src="/${script}"></script>`)) {
    problems.push("the document does not load the script as a cross-origin module");
  }
  if (!html.includes(`<link rel="stylesheet" crossorigin href="/${style}">`)) {
    problems.push("the document does not load the style sheet");
  }
  if (/<script(?![^>]*\bsrc=)[^>]*>/.test(html)) {
    problems.push("the document carries an inline script");
  }
  if (!/<body>\s*<div id="root"><\/div>\s*<\/body>/.test(html)) {
    problems.push("the body must hold exactly one empty #root");
  }
}
if (problems.length > 0) {
  console.error(`page build: ${problems.join("; ")}`);
  process.exit(1);
}
