#!/bin/sh
# Benchmarks of cmdprint and cmdmigr:
#  1. start-up cost: each program on the largest command file the format
#     allows, in interleaved runs against its floor (bench/floor.c: a static
#     program that does only the program's I/O, the same bytes out) and
#     against cp of the same file to a new file (median of the per-pair
#     ratios program / floor and program / cp);
#  2. peak memory of each run (GNU time, %M, in KiB);
#  3. the folder mode: a tree of generated command files (a tenth of them
#     damaged) converted and printed by cmdmigr -r and cmdprint -r, in files
#     per second, against a batch floor (bench/batchfloor.c: the same I/O in
#     one process with as many threads, none of the work: a read of each
#     file, its output written as the program writes it, renamed over the
#     output for cmdmigr, in place for cmdprint) and against one
#     program run per file (xargs -P), on the project's disk and on a tmpfs;
#     then the peak memory of the folder mode over a tree of MEMTREE files.
# Usage: sh bench/run.sh BUILD_DIR   (make bench builds BUILD_DIR and runs this)
# Settings: PAIRS (default 200), TREE (files of the folder run, default
# 20000), MEMTREE (files of the memory run, default 100000; 0 leaves it
# out), PASSES (default 5), JOBS (default: all cores), TMPFS (default
# /dev/shm; a folder that is not on a tmpfs skips that part).
set -eu

build=${1:?usage: sh bench/run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
pairs_n=${PAIRS:-200}
tree_n=${TREE:-20000}
memtree_n=${MEMTREE:-100000}
passes=${PASSES:-5}
tmpfs=${TMPFS:-/dev/shm}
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
"$cc" -std=c11 -O2 -pthread -o "$tools/batchfloor" "$here/batchfloor.c"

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

# The folder mode on a tree of $tree_n files in subfolders, a tenth of them
# damaged, once on the project's disk and once on a tmpfs.
now() { date +%s%N; }
damaged=$((tree_n / 10))

# The summary line that a folder run over the tree must end with.
summary() { echo "$1 files: $(($1 - $1 / 10)) written, $(($1 / 10)) failed, 0 skipped"; }

# One pass over the tree in $place; prints its files per second. $1 is the
# kind of run (folder, floor or perfile), $2 the program, $3 the outputs'
# extension. Every pass starts from the bare tree: the outputs of the pass
# before are removed first, untimed.
pass() {
  find "$place/tree" -name "*$3" -delete
  start=$(now)
  case $1 in
    folder)
      # Exit status 1: the damaged files fail.
      "$2" -r -q -j "$jobs" "$place/tree" >"$place/log$3" || :
      ;;
    floor)
      # cmdprint writes its reports in place, cmdmigr renames a new file
      # over its text: the floor does as the program does.
      how=
      [ "$3" = .prn ] && how=-p
      # shellcheck disable=SC2086
      "$tools/batchfloor" $how "$jobs" "$place/list$3" >/dev/null || echo "bench: the batch floor failed" >&2
      ;;
    perfile)
      # One run per file, in batches of 50 files a shell and $jobs shells at
      # a time, so that the runs are started by many processes at once.
      # shellcheck disable=SC2016
      find "$place/tree" -name '*.cmd' -print0 |
        xargs -0 -n 50 -P "$jobs" sh -c 'ext=$1; shift; for f do "$0" "$f" "${f%.*}$ext" >/dev/null; done' "$2" "$3" ||
        :
      ;;
  esac
  stop=$(now)
  if [ "$1" = folder ] && [ "$(tail -n 1 "$place/log$3")" != "$(summary "$tree_n")" ]; then
    echo "bench: $2 -r ended with \"$(tail -n 1 "$place/log$3")\", not \"$(summary "$tree_n")\"" >&2
  fi
  echo $((tree_n * 1000000000 / (stop - start)))
}

# The batch floor's list for a program ($1 its outputs' extension), made
# from the log and the outputs of a folder run: the size of each output,
# -1 where none was written.
mklist() {
  find "$place/tree" -name "*$1" -printf '%p\t%s\n' >"$place/sizes$1"
  awk -F '\t' 'NR == FNR { size[$1] = $2; next }
    NF >= 4 { print ($1 == "ok" ? size[$3] : -1) "\t" $2 "\t" $3 }' "$place/sizes$1" "$place/log$1" >"$place/list$1"
}

# $passes rounds of the folder run, its floor and one run per file in
# turn, so that all three meet the same load on a shared machine. $1 is the
# program, $2 its outputs' extension. Prints the median rates and the
# medians of the per-round ratios.
against() {
  pass folder "$1" "$2" >/dev/null # warm-up, and the floor's list
  mklist "$2"
  rates=
  i=0
  while [ "$i" -lt "$passes" ]; do
    a=$(pass folder "$1" "$2")
    b=$(pass floor "$1" "$2")
    c=$(pass perfile "$1" "$2")
    rates="$rates$a $b $c
"
    i=$((i + 1))
  done
  find "$place/tree" -name "*$2" -delete
  printf '%s' "$rates" | awk -v n="$passes" '
    { a[NR] = $1; b[NR] = $2; c[NR] = $3; rb[NR] = $1 / $2; rc[NR] = $1 / $3 }
    function median(v,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    END {
      printf "%d files/s; batch floor %d, ratio %.2f; one run per file %d, ratio %.2f\n",
        median(a), median(b), median(rb), median(c), median(rc)
    }'
}

# The folder runs on the tree in $place ($1 says what it is).
folderruns() {
  mkdir -p "$place"
  echo "== folder mode, $1 ($(stat -f -c %T "$place")): $tree_n files ($damaged damaged), -j $jobs," \
    "median of $passes rounds (targets: ratio to the batch floor 0.80 at least; on a tmpfs 3 to one run per file)"
  "$tools/mkcmd" folder "$place/tree" "$tree_n"
  echo "cmdmigr -r:  $(against "$cmdmigr" .txt)"
  echo "cmdprint -r: $(against "$cmdprint" .prn)"
}

place=$work/folder
folderruns "the project's disk"
rm -rf "$place"

shm=
if [ "$(stat -f -c %T "$tmpfs" 2>/dev/null)" = tmpfs ] && [ -w "$tmpfs" ]; then
  shm=$(mktemp -d "$tmpfs/cmdtools-bench.XXXXXX")
  trap 'rm -rf "$shm"' EXIT
  trap 'exit 1' HUP INT TERM
  place=$shm
  folderruns "a tmpfs"
  rm -rf "$place/tree"
else
  echo "== folder mode on a tmpfs: skipped, $tmpfs is not a writable tmpfs (TMPFS=DIR names another)"
fi

# Peak memory of the folder mode over a large tree (on the tmpfs when there
# is one: the tree's size does not change the programs' memory, only the
# time it takes).
if [ "$memtree_n" -gt 0 ]; then
  place=${shm:-$work/memory}
  mkdir -p "$place"
  echo "== peak memory of the folder mode, $memtree_n files in $place ($(stat -f -c %T "${shm:-$work}")), -j $jobs" \
    "(GNU time %M, KiB; target under 65536)"
  "$tools/mkcmd" folder "$place/memtree" "$memtree_n"
  for p in "$cmdmigr" "$cmdprint"; do
    kb=$(/usr/bin/time -f %M "$p" -r -q -j "$jobs" "$place/memtree" 2>&1 >"$place/memlog" | tail -n 1)
    [ "$(tail -n 1 "$place/memlog")" = "$(summary "$memtree_n")" ] ||
      echo "bench: $p -r ended with \"$(tail -n 1 "$place/memlog")\"" >&2
    echo "$(basename "$p") -r: $kb"
    find "$place/memtree" -name '*.txt' -delete -o -name '*.prn' -delete
  done
  rm -rf "$place/memtree"
fi
