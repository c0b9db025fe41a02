#!/usr/bin/env bash
# Builds the page into the given folder (default dist/), and the component page of the tests beside
# it, then runs the chromium tests against both.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-dist}")
tools/build-page.sh "$out"
npx vite build --config e2e/fixture/vite.config.ts --outDir "$out-components"
PAGE_DIST="$out" COMPONENTS_DIST="$out-components" node --test --test-concurrency=1 e2e/
