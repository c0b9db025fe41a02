#!/usr/bin/env bash
# Installs the page's npm packages exactly as package-lock.json pins them, only when that lock file
# changed since the last install, so repeated test runs do not reinstall.
set -euo pipefail
cd "$(dirname "$0")/.."
stamp=node_modules/.installed-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
exec 9>"${TMPDIR:-/tmp}/nebbet-page-npm-ci.lock"
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
npm ci --no-audit --no-fund
echo "$want" >"$stamp"
