#!/usr/bin/env bash
# Builds the page into the given folder (default dist/) as the desktop program embeds it: npm ci when
# package-lock.json changed, the type check, the production build, and the check of what it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-dist}")
tools/ensure-deps.sh
npx tsc -b
npx vite build --outDir "$out" --emptyOutDir --logLevel warn
node tools/check-dist.mjs "$out"
