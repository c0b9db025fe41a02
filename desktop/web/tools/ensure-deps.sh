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
# The registry is reached over the network, which can drop a connection now and then; a few tries,
# each starting over from the lock file, before giving up.
for attempt in 1 2 3; do
  if npm ci --no-audit --no-fund; then
    echo "$want" >"$stamp"
    exit 0
  fi
  [ "$attempt" = 3 ] && break
  echo "npm ci failed (try $attempt of 3); trying again in $((attempt * 15)) s" >&2
  sleep $((attempt * 15))
done
exit 1
