#!/usr/bin/env bash
# Zip speed: our writer (deflate level 6 + WinZip AES-256) against 7-Zip and bsdtar making the same kind
# of archive from the same tree; then our archive extracted by kzq-zip, 7-Zip and bsdtar. All in memory
# (/dev/shm) so that only the tools count.
#
#   bench/zip_bench.sh [RUNS]        (after scripts/build release; RUNS defaults to 3)
#
# The tree: one ~300 MiB random file, one ~250 MiB text file, 2,000 small files in 20 folders.
# Prints the median wall time of each tool, its ratio to ours and, for writing, the archive size.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
driver=build/release/bench/zip_write_bench
kzq=$PWD/build/release/console/kzq-zip
for built in "$driver" "$kzq"; do
  [ -x "$built" ] || { echo "build first: scripts/build release" >&2; exit 2; }
done
for tool in 7zz bsdtar /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

work=$(mktemp -d /dev/shm/nebbet-zip-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree"

echo "making the tree in $tree ..."
head -c $((300 * 1024 * 1024)) /dev/urandom >"$tree/random.bin"
/usr/bin/python3 - "$tree" <<'EOF'
import itertools, os, random, sys
root = sys.argv[1]
rng = random.Random(1)
# English-like text: words from a 7,776-word list with a skewed (1/rank) frequency, in sentences.
words_file = "/usr/lib/python3/dist-packages/diceware/wordlists/wordlist_en_eff.txt"
try:
    words = [line.split()[-1] for line in open(words_file) if line.strip()]
except OSError:
    words = ["w%d" % i for i in range(7776)]
cum = list(itertools.accumulate(1.0 / (i + 1) for i in range(len(words))))
def text(n):
    out, size = [], 0
    while size < n:
        ws = rng.choices(words, cum_weights=cum, k=min(200000, n // 4 + 16))
        i = 0
        while i < len(ws):
            k = rng.randint(6, 14)
            line = " ".join(ws[i:i + k]) + ".\n"
            out.append(line)
            size += len(line)
            i += k
    return "".join(out).encode()[:n]
with open(os.path.join(root, "text.txt"), "wb") as f:
    block = 10 * 1024 * 1024
    for _ in range(25):
        f.write(text(block))
for d in range(20):
    folder = os.path.join(root, "small", "d%02d" % d)
    os.makedirs(folder)
    for i in range(100):
        size = rng.randint(100, 24 * 1024)
        data = text(size) if i % 3 else rng.randbytes(size)
        with open(os.path.join(folder, "f%03d.%s" % (i, "txt" if i % 3 else "bin")), "wb") as f:
            f.write(data)
EOF
echo "tree: $(du -sm "$tree" | cut -f1) MiB in $(find "$tree" -type f | wc -l) files"

now() { date +%s.%N; }
# time_once NAME COMMAND...: one run, archive at $work/NAME.zip, seconds on stdout.
time_once() {
  local name=$1; shift
  rm -f "$work/$name.zip"
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>"$work/$name.err" || { echo "$name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

names=(nebbet 7zz 7zz-mmt1 bsdtar)
run_tool() {
  case $1 in
    nebbet) time_once nebbet "$driver" "$work/nebbet.zip" "$tree/random.bin" "$tree/text.txt" "$tree/small" ;;
    7zz) (cd "$tree" && time_once 7zz 7zz a -tzip -mx5 -mem=AES256 -pPASS "$work/7zz.zip" random.bin text.txt small) ;;
    7zz-mmt1) (cd "$tree" && time_once 7zz-mmt1 7zz a -tzip -mx5 -mmt1 -mem=AES256 -pPASS "$work/7zz-mmt1.zip" \
                random.bin text.txt small) ;;
    bsdtar) time_once bsdtar bsdtar --format zip --options zip:encryption=aes256 --passphrase PASS \
              -cf "$work/bsdtar.zip" -C "$tree" random.bin text.txt small ;;
  esac
}

declare -A times sizes
for ((r = 1; r <= runs; r++)); do
  for n in "${names[@]}"; do
    t=$(run_tool "$n")
    times[$n]+="$t "
    sizes[$n]=$(stat -c %s "$work/$n.zip")
    echo "run $r: $n ${t}s"
  done
done

# Our archive must be one 7-Zip accepts.
7zz t -pPASS "$work/nebbet.zip" >/dev/null || { echo "7zz rejected our archive" >&2; exit 1; }

ours=$(echo ${times[nebbet]} | tr ' ' '\n' | median)
echo
printf '%-10s %10s %14s %12s\n' tool "median s" "ratio to ours" "archive MiB"
for n in "${names[@]}"; do
  m=$(echo ${times[$n]} | tr ' ' '\n' | median)
  printf '%-10s %10.2f %14.2f %12.1f\n' "$n" "$m" "$(echo "$m / $ours" | bc -l)" \
    "$(echo "${sizes[$n]} / 1048576" | bc -l)"
done
echo "($runs runs each; $(nproc) CPUs; 7zz uses all of them unless -mmt1)"

# Extraction of our archive. Every tool writes into a fresh, empty folder; the first run of each is
# compared with the tree.
# xtime_once NAME COMMAND...: one run into $work/x-NAME, seconds on stdout.
xtime_once() {
  local name=$1; shift
  rm -rf "$work/x-$name" && mkdir "$work/x-$name"
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>"$work/x-$name.err" || { echo "$name failed:" >&2; cat "$work/x-$name.err" >&2; exit 1; }
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}
xnames=(kzq-zip 7zz bsdtar)
run_extract() {
  case $1 in
    kzq-zip) printf 'PASS\n' >"$work/pass.txt"
             xtime_once kzq-zip sh -c '"$1" extract "$2" -o "$3" --passphrase-stdin <"$4"' sh \
               "$kzq" "$work/nebbet.zip" "$work/x-kzq-zip" "$work/pass.txt" ;;
    7zz) xtime_once 7zz 7zz x -pPASS -o"$work/x-7zz" "$work/nebbet.zip" ;;
    bsdtar) xtime_once bsdtar bsdtar -x --passphrase PASS -f "$work/nebbet.zip" -C "$work/x-bsdtar" ;;
  esac
}
declare -A xtimes
for ((r = 1; r <= runs; r++)); do
  for n in "${xnames[@]}"; do
    t=$(run_extract "$n")
    xtimes[$n]+="$t "
    echo "run $r: extract $n ${t}s"
    if ((r == 1)); then
      diff -r "$tree" "$work/x-$n" >/dev/null || { echo "$n extracted something else than the tree" >&2; exit 1; }
    fi
  done
done

xours=$(echo ${xtimes[kzq-zip]} | tr ' ' '\n' | median)
echo
printf '%-10s %10s %14s\n' extract "median s" "ratio to ours"
for n in "${xnames[@]}"; do
  m=$(echo ${xtimes[$n]} | tr ' ' '\n' | median)
  printf '%-10s %10.2f %14.2f\n' "$n" "$m" "$(echo "$m / $xours" | bc -l)"
done
echo "(our archive, $(echo "${sizes[nebbet]} / 1048576" | bc -l | xargs printf '%.1f') MiB, $(find "$tree" -type f | wc -l) files)"
