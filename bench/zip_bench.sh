#!/usr/bin/env bash
# Zip speed: `kzq-zip encrypt --zip` (deflate level 6 + WinZip AES-256) against 7-Zip and bsdtar making
# the same kind of archive from the same tree; then our archive extracted by kzq-zip, 7-Zip and bsdtar.
# All in memory (/dev/shm) so that only the tools count.
#
#   bench/zip_bench.sh [RUNS]        (after scripts/build release; RUNS defaults to 3)
#
# Two trees: one ~300 MiB random file, one ~250 MiB text file and 2,000 small files in 20 folders; and
# 10,000 small files (10 bytes to 4 KiB) in 100 folders, where the key derivation of each entry counts
# most. Prints the median wall time of each tool, its ratio to ours and, for writing, the archive size;
# then our ratios against 7-Zip (our median time over 7-Zip's) beside their targets, and the load average.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
kzq=$PWD/build/release/console/kzq-zip
[ -x "$kzq" ] || { echo "build first: scripts/build release" >&2; exit 2; }
for tool in 7zz bsdtar /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

work=$(mktemp -d /dev/shm/nebbet-zip-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree"
# Long enough for the zip passphrase rule.
pass=bench-passphrase-for-zip-$$
printf '%s\n' "$pass" >"$work/pass.txt"

echo "making the trees in $work ..."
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

many="$work/many"
/usr/bin/python3 - "$many" <<'EOF'
import os, random, sys
rng = random.Random(2)
for d in range(100):
    folder = os.path.join(sys.argv[1], "small", "d%02d" % d)
    os.makedirs(folder)
    for i in range(100):
        size = rng.randint(10, 4096)
        data = bytes(rng.choice(b"abcdefgh ijklmnop\n") for _ in range(size)) if i % 2 else rng.randbytes(size)
        with open(os.path.join(folder, "f%03d.dat" % i), "wb") as f:
            f.write(data)
EOF
echo "many: $(find "$many" -type f | wc -l) files, $(du -sb "$many" | cut -f1) bytes"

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
med() {
  local -a values
  read -ra values <<<"$1"
  printf '%s\n' "${values[@]}" | median
}

# run_tool NAME DIR SUFFIX: NAME's archive of the inputs in DIR, at $work/NAME$SUFFIX.zip; seconds.
run_tool() {
  local n=$1 dir=$2 out=$1$3
  local inputs=(small)
  [ "$dir" = "$tree" ] && inputs=(random.bin text.txt small)
  # shellcheck disable=SC2016 # the quoted $1... are the inner shell's arguments, expanded there
  case $n in
    nebbet) (cd "$dir" && time_once "$out" sh -c 'k=$1 o=$2 p=$3; shift 3; exec "$k" encrypt "$@" -o "$o" --zip --passphrase-stdin <"$p"' \
               sh "$kzq" "$work/$out.zip" "$work/pass.txt" "${inputs[@]}") ;;
    7zz) (cd "$dir" && time_once "$out" 7zz a -tzip -mx5 -mem=AES256 -p"$pass" "$work/$out.zip" "${inputs[@]}") ;;
    7zz-mmt1) (cd "$dir" && time_once "$out" 7zz a -tzip -mx5 -mmt1 -mem=AES256 -p"$pass" "$work/$out.zip" \
                "${inputs[@]}") ;;
    bsdtar) time_once "$out" bsdtar --format zip --options zip:encryption=aes256 --passphrase "$pass" \
              -cf "$work/$out.zip" -C "$dir" "${inputs[@]}" ;;
  esac
}

names=(nebbet 7zz 7zz-mmt1 bsdtar)
declare -A times sizes
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 1; r <= runs; r++)); do
  for n in "${names[@]}"; do
    t=$(run_tool "$n" "$tree" "")
    times[$n]+="$t "
    sizes[$n]=$(stat -c %s "$work/$n.zip")
    echo "run $r: $n ${t}s"
    t=$(run_tool "$n" "$many" -many)
    times[$n-many]+="$t "
    sizes[$n-many]=$(stat -c %s "$work/$n-many.zip")
    echo "run $r: $n, 10,000 files ${t}s"
  done
done

# Our archives must be ones 7-Zip accepts.
for z in nebbet nebbet-many; do
  7zz t -p"$pass" "$work/$z.zip" >/dev/null || { echo "7zz rejected our $z.zip" >&2; exit 1; }
done

# table SUFFIX: the writing of one tree.
table() {
  local ours m
  ours=$(med "${times[nebbet$1]}")
  printf '%-10s %10s %14s %12s\n' tool "median s" "ratio to ours" "archive MiB"
  for n in "${names[@]}"; do
    m=$(med "${times[$n$1]}")
    printf '%-10s %10.2f %14.2f %12.1f\n' "$n" "$m" "$(echo "$m / $ours" | bc -l)" \
      "$(echo "${sizes[$n$1]} / 1048576" | bc -l)"
  done
}
echo
table ""
echo
echo "10,000 small files:"
table -many
echo "($runs runs each; $(nproc) CPUs; 7zz uses all of them unless -mmt1)"

# Extraction of our archives. Every tool writes into a fresh, empty folder; the first run of each is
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
# run_extract NAME ARCHIVE SUFFIX: one run into $work/x-NAME$SUFFIX.
run_extract() {
  local out=$1$3
  # shellcheck disable=SC2016 # the quoted $1... are the inner shell's arguments, expanded there
  case $1 in
    kzq-zip) xtime_once "$out" sh -c 'exec "$1" extract "$2" -o "$3" --passphrase-stdin <"$4"' sh \
               "$kzq" "$2" "$work/x-$out" "$work/pass.txt" ;;
    7zz) xtime_once "$out" 7zz x -p"$pass" -o"$work/x-$out" "$2" ;;
    bsdtar) xtime_once "$out" bsdtar -x --passphrase "$pass" -f "$2" -C "$work/x-$out" ;;
  esac
}
declare -A xtimes
for ((r = 1; r <= runs; r++)); do
  for n in "${xnames[@]}"; do
    t=$(run_extract "$n" "$work/nebbet.zip" "")
    xtimes[$n]+="$t "
    echo "run $r: extract $n ${t}s"
    if ((r == 1)); then
      diff -r "$tree" "$work/x-$n" >/dev/null || { echo "$n extracted something else than the tree" >&2; exit 1; }
    fi
    t=$(run_extract "$n" "$work/nebbet-many.zip" -many)
    xtimes[$n-many]+="$t "
    echo "run $r: extract $n, 10,000 files ${t}s"
    if ((r == 1)); then
      diff -r "$many" "$work/x-$n-many" >/dev/null || { echo "$n extracted something else than the files" >&2; exit 1; }
    fi
  done
done

# xtable SUFFIX: the extraction of one archive.
xtable() {
  local ours m
  ours=$(med "${xtimes[kzq-zip$1]}")
  printf '%-10s %10s %14s\n' extract "median s" "ratio to ours"
  for n in "${xnames[@]}"; do
    m=$(med "${xtimes[$n$1]}")
    printf '%-10s %10.2f %14.2f\n' "$n" "$m" "$(echo "$m / $ours" | bc -l)"
  done
}
echo
xtable ""
echo "(our archive, $(echo "${sizes[nebbet]} / 1048576" | bc -l | xargs printf '%.1f') MiB, $(find "$tree" -type f | wc -l) files)"
echo
echo "10,000 small files:"
xtable -many

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
# target_line TEXT RATIO TARGET: the ratio beside its target and whether it is met.
target_line() {
  local verdict="not met"
  [ "$(echo "$2 <= $3" | bc -l)" = 1 ] && verdict=met
  printf '%-46s %5s  (target: at most %s, %s)\n' "$1" "$2" "$3" "$verdict"
}
echo
target_line "write, of 7zz -mx5:" "$(ratio "$(med "${times[nebbet]}")" "$(med "${times[7zz]}")")" 0.90
target_line "write 10,000 small files, of 7zz -mx5:" "$(ratio "$(med "${times[nebbet-many]}")" "$(med "${times[7zz-many]}")")" 0.60
target_line "extract, of 7zz x:" "$(ratio "$(med "${xtimes[kzq-zip]}")" "$(med "${xtimes[7zz]}")")" 1.00
target_line "extract 10,000 small files, of 7zz x:" "$(ratio "$(med "${xtimes[kzq-zip-many]}")" "$(med "${xtimes[7zz-many]}")")" 1.00
printf '(load average: %s at the start, %s at the end)\n' "$load_start" "$(cut -d' ' -f1-3 /proc/loadavg)"
