#!/usr/bin/env bash
# A protect and an open of the ~600 MiB bench tree on tmpfs, run through the desktop program's job path
# (start command, job thread, progress events written and read back) and, in the same run, by kzq-zip.
# A job also hashes the whole archive for its fingerprint, which kzq-zip does not: a protect job as the
# archive is written, an open job on a thread beside the extraction. The time of sha256sum over the
# archive is printed beside them for the size of that work.
# Prints the median wall time of each over RUNS runs and the job path's ratio to the console program.
#   bench/job_bench.sh [RUNS]      (needs: scripts/build release)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
kzq=$PWD/build/release/console/kzq-zip
job=$PWD/build/release/bench/job_bench
[ -x "$kzq" ] && [ -x "$job" ] || { echo "build first: scripts/build release" >&2; exit 2; }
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
declare -a ce cj oe oj hs
# The two programs take turns, so drift in the machine's load falls on both.
for _ in $(seq 1 "$runs"); do
  ce+=("$(seconds "printf %s $pass | $kzq encrypt tree -o out.kzqz --passphrase-stdin")")
  cj+=("$(seconds "$job protect $work/tree $pass")")
  oe+=("$(seconds "printf %s $pass | $kzq extract sealed.kzqz -o x --passphrase-stdin")")
  oj+=("$(seconds "$job open $work/sealed.kzqz $work/x $pass")")
  hs+=("$(seconds "sha256sum sealed.kzqz")")
done
ratio() { python3 -c "print(f'{float(\"$1\") / float(\"$2\"):.3f}')"; }
printf '\ntree: %s bytes (one 300 MiB random file, one 250 MiB text file, 2,000 small files) on tmpfs, %s runs\n\n' "$total" "$runs"
printf '%-22s %10s\n' "command" "median s"
printf '%-22s %10s\n' "kzq-zip encrypt" "$(median "${ce[@]}")" "protect job" "$(median "${cj[@]}")" \
  "kzq-zip extract" "$(median "${oe[@]}")" "open job" "$(median "${oj[@]}")" \
  "sha256sum archive" "$(median "${hs[@]}")"
printf '\nprotect job: %s of kzq-zip encrypt; open job: %s of kzq-zip extract (target: at most 1.05)\n' \
  "$(ratio "$(median "${cj[@]}")" "$(median "${ce[@]}")")" "$(ratio "$(median "${oj[@]}")" "$(median "${oe[@]}")")"
