#!/bin/sh
# The library's dynamic symbol table defines exactly the two entry points a host looks up.
set -eu
defined=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort)
expected=$(printf 'DllCanUnloadNow\nDllGetClassObject\n')
if [ "$defined" != "$expected" ]; then
  echo "defined dynamic symbols of $1:" >&2
  echo "$defined" >&2
  exit 1
fi
echo "only DllGetClassObject and DllCanUnloadNow are exported"
