#!/usr/bin/env bash
# A protect and an open of the ~600 MiB bench tree on tmpfs, run through the desktop program's job path
# (start command, job thread, progress events written and read back) and, in the same run, by kzq-zip.
# A job also hashes the whole archive for its fingerprint, which kzq-zip does not: a protect job as the
# archive is written, an open job on a thread beside the extraction. An open job given the fingerprint
# to expect hashes the archive before anything is extracted, so it is held to kzq-zip extract plus one
# hash of the archive (timed alone, with the jobs' own hash).
# Prints the median wall time of each over RUNS runs and each ratio of the job path beside its target.
#   bench/job_bench.sh [RUNS]      (needs: scripts/build release)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
kzq=$PWD/build/release/console/kzq-zip
job=$PWD/build/release/bench/job_bench
if [ ! -x "$kzq" ] || [ ! -x "$job" ]; then
  echo "build first: scripts/build release" >&2
  exit 2
fi
work=$(mktemp -d /dev/shm/nebbet-job-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
pass=bench-passphrase-$$

tree=$work/tree
bench/make_bench_tree.sh "$tree"
total=$(du -sb "$tree" | cut -f1)

# seconds CMD: wall time of one run, after clearing every output.
seconds() {
  rm -rf "$work/tree.kzqz" "$work/out.kzqz" "$work/x" && mkdir -p "$work/x"
  /usr/bin/time -o "$work/time.txt" -f '%e' bash -c "$1" >/dev/null 2>"$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
  tail -n 1 "$work/time.txt"
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

cd "$work"
printf %s "$pass" | "$kzq" encrypt tree -o sealed.kzqz --passphrase-stdin >/dev/null 2>&1
fingerprint=$("$job" hash "$work/sealed.kzqz")
declare -a ce cj oe oj of hs
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
# The two programs take turns, so drift in the machine's load falls on both.
for _ in $(seq 1 "$runs"); do
  ce+=("$(seconds "printf %s $pass | $kzq encrypt tree -o out.kzqz --passphrase-stdin")")
  cj+=("$(seconds "$job protect $work/tree $pass")")
  oe+=("$(seconds "printf %s $pass | $kzq extract sealed.kzqz -o x --passphrase-stdin")")
  oj+=("$(seconds "$job open $work/sealed.kzqz $work/x $pass")")
  of+=("$(seconds "$job open $work/sealed.kzqz $work/x $pass $fingerprint")")
  hs+=("$(seconds "$job hash $work/sealed.kzqz")")
done
ratio() { python3 -c "print(f'{float(\"$1\") / float(\"$2\"):.3f}')"; }
# verdict RATIO TARGET: "met" when the ratio is at most the target.
verdict() { python3 -c "print('met' if float('$1') <= float('$2') else 'not met')"; }
# ratio_line TEXT RATIO TARGET
ratio_line() { printf '%-60s %6s  (target: at most %s, %s)\n' "$1" "$2" "$3" "$(verdict "$2" "$3")"; }
printf '\ntree: %s bytes (one 300 MiB random file, one 250 MiB text file, 2,000 small files) on tmpfs, %s runs\n\n' "$total" "$runs"
printf '%-30s %10s\n' "command" "median s"
printf '%-30s %10s\n' "kzq-zip encrypt" "$(median "${ce[@]}")" "protect job" "$(median "${cj[@]}")" \
  "kzq-zip extract" "$(median "${oe[@]}")" "open job" "$(median "${oj[@]}")" \
  "open job, fingerprint expected" "$(median "${of[@]}")" "hash of the archive" "$(median "${hs[@]}")"
echo
ratio_line "protect job, of kzq-zip encrypt:" "$(ratio "$(median "${cj[@]}")" "$(median "${ce[@]}")")" 1.05
ratio_line "open job, of kzq-zip extract:" "$(ratio "$(median "${oj[@]}")" "$(median "${oe[@]}")")" 1.05
ratio_line "open job with fingerprint, of kzq-zip extract + one hash:" \
  "$(ratio "$(median "${of[@]}")" "$(python3 -c "print(float('$(median "${oe[@]}")') + float('$(median "${hs[@]}")'))")")" 1.05
printf '(load average: %s at the start, %s at the end)\n' "$load_start" "$(cut -d' ' -f1-3 /proc/loadavg)"
