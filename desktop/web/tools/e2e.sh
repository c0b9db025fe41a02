#!/usr/bin/env bash
# Builds the page into the given folder (default dist/) and runs the chromium tests against it.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-dist}
npx tsc -b
npx vite build --outDir "$out" --emptyOutDir --logLevel warn
node tools/check-dist.mjs "$out"
PAGE_DIST="$out" node --test --test-concurrency=1 e2e/
