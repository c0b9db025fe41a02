#!/bin/sh
# The module's dynamic symbol table defines exactly the three entry points the file manager looks up.
set -eu
defined=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort)
expected=$(printf 'nautilus_module_initialize\nnautilus_module_list_types\nnautilus_module_shutdown\n')
if [ "$defined" != "$expected" ]; then
  echo "defined dynamic symbols of $1:" >&2
  echo "$defined" >&2
  exit 1
fi
echo "only the three module entry points are exported"
