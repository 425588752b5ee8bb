#!/bin/sh
# Benchmarks of cmdprint and cmdmigr:
#  1. start-up cost: each program on the largest command file the format
#     allows, against cp of the same file to a new file, in interleaved runs
#     (median of the per-pair ratios program / cp);
#  2. peak memory of each run (GNU time, %M, in KiB);
#  3. a whole folder of command files converted and printed in parallel with
#     find -print0 | xargs -0 -P, in files per second.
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

for p in "$cmdprint" "$cmdmigr"; do
  [ -x "$p" ] || { echo "bench: $p is not built (make bench builds it)"; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing: install the package time"; exit 1; }
command -v "$cxx" >/dev/null || { echo "bench: a C++ compiler is missing: install the package g++"; exit 1; }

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
"$cmdprint" big.cmd out.prn >/dev/null || { echo "bench: cmdprint failed on big.cmd"; exit 1; }
"$cmdmigr" big.cmd out.txt >/dev/null || { echo "bench: cmdmigr failed on big.cmd"; exit 1; }

linking() {
  if ldd "$1" >/dev/null 2>&1; then echo dynamic; else echo static; fi
}

echo "== start-up: big.cmd ($(wc -c <big.cmd) bytes), $pairs_n interleaved pairs against cp"
echo "   cmdprint $(linking "$cmdprint"), report $(wc -c <out.prn) bytes;" \
  "cmdmigr $(linking "$cmdmigr"), text $(wc -c <out.txt) bytes"
printf 'cmdprint big.cmd out.prn vs cp: '
"$tools/pairs" "$pairs_n" out.prn cp.out -- "$cmdprint" big.cmd out.prn -- cp big.cmd cp.out
printf 'cmdmigr big.cmd out.txt  vs cp: '
"$tools/pairs" "$pairs_n" out.txt cp.out -- "$cmdmigr" big.cmd out.txt -- cp big.cmd cp.out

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

# Files per second of one parallel pass over the folder: the best of three.
# $1 is the program, $2 the extension of its output files.
rate() {
  best=0
  for _ in 1 2 3; do
    find folder -name '*.txt' -delete -o -name '*.prn' -delete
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
    r=$((files_n * 1000000000 / (stop - start)))
    [ "$r" -gt "$best" ] && best=$r
  done
  echo "$best"
}

echo "== folder of $files_n command files, $jobs at a time"
for mode in batched single; do
  case $mode in
    batched) echo "xargs -0 -n $batch -P $jobs sh -c 'for f do PROGRAM \"\$f\" \"\$f.EXT\"; done':" ;;
    single) echo "xargs -0 -P $jobs -I{} PROGRAM {} {}.EXT (xargs starts every run itself):" ;;
  esac
  echo "  cmdmigr:  $(rate "$cmdmigr" .txt) files/s"
  echo "  cmdprint: $(rate "$cmdprint" .prn) files/s"
done
