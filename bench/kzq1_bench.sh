#!/usr/bin/env bash
# Seals and opens a ~600 MiB tree on tmpfs with kzq-zip and, in the same run, with the usual peers:
# plain tar, tar | age, tar | gpg --symmetric, and AES-256 zips without compression from 7-Zip and bsdtar.
# Prints the median wall time of each over RUNS runs and peak memory, then each of our ratios and peak
# memories beside its target, and the load average.
#   bench/kzq1_bench.sh [RUNS]      (needs: scripts/build release)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
kzq=$PWD/build/release/console/kzq-zip
[ -x "$kzq" ] || { echo "build first: scripts/build release" >&2; exit 2; }
work=$(mktemp -d /dev/shm/nebbet-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
pass=bench-passphrase-$$

tree=$work/tree
bench/make_bench_tree.sh "$tree"
total=$(du -sb "$tree" | cut -f1)
age-keygen -o "$work/age.key" 2>/dev/null
recipient=$(age-keygen -y "$work/age.key")

# median_of CMD...: runs the command RUNS times (after cleaning its outputs) and prints the median seconds
# and the largest peak memory in MiB.
median_of() {
  local times=() peak=0 out
  for _ in $(seq 1 "$runs"); do
    rm -rf "$work/out" "$work/out.zip" "$work/out.kzqz" "$work/x" && mkdir -p "$work/x"
    /usr/bin/time -o "$work/time.txt" -f '%e %M' bash -c "$1" >/dev/null 2>&1
    out=$(tail -n 1 "$work/time.txt")
    times+=("${out% *}")
    local kb=${out#* }
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")" $((peak / 1024))
}

declare -A T M
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
row() {
  local name=$1 cmd=$2 r
  r=$(median_of "$cmd")
  T[$name]=${r% *}
  M[$name]=${r#* }
}

cd "$work"
row "tar cf" "tar cf out tree"
row "tar | age" "tar cf - tree | age -r $recipient -o out"
row "tar | gpg" "tar cf - tree | gpg --batch --yes --pinentry-mode loopback --passphrase $pass -z 0 --symmetric --cipher-algo AES256 -o out"
row "7zz zip -mx0 AES256" "7zz a -tzip -mx0 -mem=AES256 -p$pass out.zip tree"
row "bsdtar zip store AES256" "bsdtar --format zip --options zip:compression=store,zip:encryption=aes256 --passphrase $pass -cf out.zip tree"
row "kzq-zip encrypt" "printf %s $pass | $kzq encrypt tree -o out.kzqz --passphrase-stdin"
printf %s "$pass" | "$kzq" encrypt tree -o sealed.kzqz --passphrase-stdin >/dev/null 2>&1
tar cf plain.tar tree
tar cf - tree | age -r "$recipient" -o sealed.age
7zz a -tzip -mx0 -mem=AES256 -p"$pass" sealed-7zz.zip tree >/dev/null
bsdtar --format zip --options zip:compression=store,zip:encryption=aes256 --passphrase "$pass" -cf sealed-bsdtar.zip tree
row "tar xf" "tar xf plain.tar -C x"
row "age -d | tar xf" "age -d -i age.key sealed.age | tar xf - -C x"
row "7zz x" "7zz x -p$pass -ox sealed-7zz.zip"
row "bsdtar -x" "bsdtar -x --passphrase $pass -f sealed-bsdtar.zip -C x"
row "kzq-zip extract" "printf %s $pass | $kzq extract sealed.kzqz -o x --passphrase-stdin"

printf '\ntree: %s bytes (one 300 MiB random file, one 250 MiB text file, 2,000 small files) on tmpfs, %s runs\n\n' "$total" "$runs"
printf '%-24s %10s %10s\n' "command" "median s" "peak MiB"
for k in "tar cf" "tar | age" "tar | gpg" "7zz zip -mx0 AES256" "bsdtar zip store AES256" "kzq-zip encrypt" \
         "tar xf" "age -d | tar xf" "7zz x" "bsdtar -x" "kzq-zip extract"; do
  printf '%-24s %10s %10s\n' "$k" "${T[$k]}" "${M[$k]}"
done
ratio() { python3 -c "print(f'{float(\"$1\") / float(\"$2\"):.2f}')"; }
# target_line TEXT VALUE TARGET: the figure beside its target and whether it is met.
target_line() {
  printf '%-40s %6s  (target: at most %s, %s)\n' "$1" "$2" "$3" \
    "$(python3 -c "print('met' if float('$2') <= float('$3') else 'not met')")"
}
echo
target_line "seal, of tar | age:" "$(ratio "${T[kzq-zip encrypt]}" "${T[tar | age]}")" 0.85
target_line "seal, of tar cf:" "$(ratio "${T[kzq-zip encrypt]}" "${T[tar cf]}")" 1.30
target_line "open, of age -d | tar xf:" "$(ratio "${T[kzq-zip extract]}" "${T[age -d | tar xf]}")" 0.60
target_line "peak memory of seal, MiB:" "${M[kzq-zip encrypt]}" 96
target_line "peak memory of open, MiB:" "${M[kzq-zip extract]}" 96
printf 'for comparison (no target): open %s of tar xf; against the AES zips: seal %s of 7zz, %s of bsdtar; open %s of 7zz x, %s of bsdtar -x\n' \
  "$(ratio "${T[kzq-zip extract]}" "${T[tar xf]}")" \
  "$(ratio "${T[kzq-zip encrypt]}" "${T[7zz zip -mx0 AES256]}")" "$(ratio "${T[kzq-zip encrypt]}" "${T[bsdtar zip store AES256]}")" \
  "$(ratio "${T[kzq-zip extract]}" "${T[7zz x]}")" "$(ratio "${T[kzq-zip extract]}" "${T[bsdtar -x]}")"
echo "(age is run with an X25519 recipient: its passphrase mode needs a terminal; the per-byte work is the same.)"
printf '(load average: %s at the start, %s at the end)\n' "$load_start" "$(cut -d' ' -f1-3 /proc/loadavg)"
