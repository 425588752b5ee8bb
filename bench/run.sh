#!/bin/sh
# Benchmarks of cmdprint and cmdmigr:
#  1. start-up cost: each program on the largest command file the format
#     allows, in interleaved runs against its floor (bench/floor.c: a static
#     program that does only the program's I/O, the same bytes out) and
#     against cp of the same file to a new file (median of the per-pair
#     ratios program / floor and program / cp);
#  2. peak memory of each run (GNU time, %M, in KiB);
#  3. a whole folder of command files converted and printed in parallel with
#     find -print0 | xargs -0 -P, in files per second, each program beside
#     its floor (five passes of each in turn; medians).
# Usage: sh bench/run.sh BUILD_DIR   (make bench builds BUILD_DIR and runs this)
# Settings: PAIRS (default 200), FILES (default 5000), JOBS (default: all cores).
set -eu

build=${1:?usage: sh bench/run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
pairs_n=${PAIRS:-200}
files_n=${FILES:-5000}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmdprint=$build/bin/cmdprint
cmdmigr=$build/bin/cmdmigr
cxx=${CXX:-c++}
cc=${CC:-cc}

for p in "$cmdprint" "$cmdmigr"; do
  [ -x "$p" ] || { echo "bench: $p is not built (make bench builds it)"; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing: install the package time"; exit 1; }
command -v "$cxx" >/dev/null || { echo "bench: a C++ compiler is missing: install the package g++"; exit 1; }
command -v "$cc" >/dev/null || { echo "bench: a C compiler is missing: install the package gcc"; exit 1; }

# cmdprint waits for ENTER after a console report when CHAINED is set; the
# benchmarks write files, but keep the pause out of every run all the same.
unset CHAINED

tools=$build/bench-tools
work=$build/bench-run
mkdir -p "$tools"
rm -rf "$work"
mkdir -p "$work"
"$cxx" -std=c++20 -O2 -I "$here/../tests" -o "$tools/mkcmd" "$here/mkcmd.cpp" "$here/../tests/fixture.cpp"
"$cxx" -std=c++20 -O2 -o "$tools/pairs" "$here/pairs.cpp"

cd "$work"
"$tools/mkcmd" big big.cmd

# Both programs must do their whole work on the file, not stop at a refusal.
"$cmdprint" big.cmd out.prn >print.con || { echo "bench: cmdprint failed on big.cmd"; exit 1; }
"$cmdmigr" big.cmd out.txt >migr.con || { echo "bench: cmdmigr failed on big.cmd"; exit 1; }

# The floors write what the programs wrote for big.cmd, linked the way the
# programs are.
floor() {
  # $1 the variant, $2 its -D, $3 the program's output file, $4 its console output
  flags="-std=c99 -O2 $2 -DOUTBYTES=$(wc -c <"$3") -DCONBYTES=$(wc -c <"$4") -DBIGSIZE=$(wc -c <big.cmd)"
  # shellcheck disable=SC2086
  "$cc" $flags -static -o "$tools/$1" "$here/floor.c" 2>/dev/null || "$cc" $flags -o "$tools/$1" "$here/floor.c"
}
floor floor-print -DPRINT out.prn print.con
floor floor-migr -UPRINT out.txt migr.con

# Every program timed is a copy made by cp. How a binary's file came to be
# in the page cache changes how fast it starts: a copy written whole starts
# faster than the file the linker wrote, by about a tenth here. Copies put
# the programs and their floors on the same footing (and are what an
# install puts in place).
mkdir -p "$tools/timed"
cp "$cmdprint" "$cmdmigr" "$tools/floor-print" "$tools/floor-migr" "$tools/timed/"
cmdprint=$tools/timed/cmdprint
cmdmigr=$tools/timed/cmdmigr
floorprint=$tools/timed/floor-print
floormigr=$tools/timed/floor-migr

linking() {
  if ldd "$1" >/dev/null 2>&1; then echo dynamic; else echo static; fi
}

echo "== start-up: big.cmd ($(wc -c <big.cmd) bytes), $pairs_n interleaved pairs against the floor and cp"
echo "   cmdprint $(linking "$cmdprint"), report $(wc -c <out.prn) bytes;" \
  "cmdmigr $(linking "$cmdmigr"), text $(wc -c <out.txt) bytes; floors $(linking "$floorprint")"

# Prints the pairs line and keeps its median ratio in $ratio.
timepair() {
  what=$1
  shift
  line=$("$tools/pairs" "$pairs_n" "$@")
  echo "$what: $line"
  ratio=${line##*median_ratio=}
}
timepair "cmdprint big.cmd out.prn vs floor" out.prn floor.out -- "$cmdprint" big.cmd out.prn -- "$floorprint" big.cmd floor.out
printfloor=$ratio
timepair "cmdprint big.cmd out.prn vs cp   " out.prn cp.out -- "$cmdprint" big.cmd out.prn -- cp big.cmd cp.out
printcp=$ratio
timepair "cmdmigr big.cmd out.txt  vs floor" out.txt floor.out -- "$cmdmigr" big.cmd out.txt -- "$floormigr" big.cmd floor.out
migrfloor=$ratio
timepair "cmdmigr big.cmd out.txt  vs cp   " out.txt cp.out -- "$cmdmigr" big.cmd out.txt -- cp big.cmd cp.out
migrcp=$ratio
echo "== median ratio to the floor (target 1.10 at most) and to cp"
echo "cmdprint: $printfloor to its floor, $printcp to cp"
echo "cmdmigr:  $migrfloor to its floor, $migrcp to cp"

peak() {
  # the largest %M of five runs, in KiB
  out=$1
  shift
  best=0
  for _ in 1 2 3 4 5; do
    rm -f "$out"
    kb=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1)
    [ "$kb" -gt "$best" ] && best=$kb
  done
  echo "$best"
}

echo "== peak memory (GNU time %M, KiB)"
echo "cmdprint: $(peak out.prn "$cmdprint" big.cmd out.prn)"
echo "cmdmigr:  $(peak out.txt "$cmdmigr" big.cmd out.txt)"
echo "floors:   $(peak floor.out "$floorprint" big.cmd floor.out), $(peak floor.out "$floormigr" big.cmd floor.out)"
echo "cp:       $(peak cp.out cp big.cmd cp.out)"

# A folder of files of every size up to the largest, done with every core.
mkdir folder
"$tools/mkcmd" folder folder "$files_n"

now() { date +%s%N; }

# One program run per file, in batches of $batch files per shell, $jobs
# shells at a time: the program runs are started by many processes at once,
# not all by xargs. The status is 123 when any file failed.
batch=50
perbatch='ext=$1; shift; st=0; for f do "$0" "$f" "$f$ext" >/dev/null || st=1; done; exit $st'

# Files per second of one parallel pass over the folder.
# $1 is the program, $2 the extension of its output files.
pass() {
  find folder -name '*.txt' -delete -o -name '*.prn' -delete -o -name '*.flr' -delete
  start=$(now)
  set +e
  if [ "$mode" = batched ]; then
    find folder -name '*.cmd' -print0 | xargs -0 -n "$batch" -P "$jobs" sh -c "$perbatch" "$1" "$2"
  else
    find folder -name '*.cmd' -print0 | xargs -0 -P "$jobs" -I{} "$1" {} {}"$2" >/dev/null
  fi
  [ $? -eq 0 ] || echo "bench: a run of $1 failed in the folder" >&2
  set -e
  stop=$(now)
  echo $((files_n * 1000000000 / (stop - start)))
}

# Passes of the program ($1, output extension $2) and of its floor ($3) in
# turn, five of each, so that both meet the same load on a shared machine:
# "N files/s, R of the floor's M", N and M the median rates, R the median
# of the five ratios.
against() {
  rates=
  for _ in 1 2 3 4 5; do
    a=$(pass "$1" "$2")
    b=$(pass "$3" .flr)
    rates="$rates$a $b $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')
"
  done
  printf '%s' "$rates" | awk '{ a[NR] = $1; b[NR] = $2; r[NR] = $3 }
    function median(v,   i, j, t) {
      for (i = 1; i <= 5; i++) for (j = i + 1; j <= 5; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      return v[3]
    }
    END { printf "%d files/s, %.2f of the floor'"'"'s %d\n", median(a), median(r), median(b) }'
}

echo "== folder of $files_n command files, $jobs at a time (target 0.90 of the floor's rate at least)"
for mode in batched single; do
  case $mode in
    batched) echo "xargs -0 -n $batch -P $jobs sh -c 'for f do PROGRAM \"\$f\" \"\$f.EXT\"; done':" ;;
    single) echo "xargs -0 -P $jobs -I{} PROGRAM {} {}.EXT (xargs starts every run itself):" ;;
  esac
  echo "  cmdmigr:  $(against "$cmdmigr" .txt "$floormigr")"
  echo "  cmdprint: $(against "$cmdprint" .prn "$floorprint")"
done
