#!/usr/bin/env bash
# Makes the benchmarks' 575 MiB tree in the folder given: one 300 MiB random file, one 250 MiB file of
# compressible text (repeated lines of words) and 2,000 small random files in small/.
set -euo pipefail
tree=$1
mkdir -p "$tree/small"
head -c $((300 * 1024 * 1024)) /dev/urandom > "$tree/random.bin"
python3 - "$tree/text.txt" <<'PY'
import sys, random
random.seed(1)
words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet"]
with open(sys.argv[1], "w") as f:
    size = 0
    while size < 250 * 1024 * 1024:
        line = " ".join(random.choice(words) for _ in range(12)) + "\n"
        f.write(line)
        size += len(line)
PY
for i in $(seq 1 2000); do head -c $((i * 13 % 40000 + 100)) /dev/urandom > "$tree/small/f$i.dat"; done
