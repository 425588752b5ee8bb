#!/bin/sh
# Benchmarks of cmdprint and cmdmigr (doc/benchmarks.md tells what each
# figure is and how it is taken):
#  1. start-up cost: each program on the largest command file the format
#     allows, in interleaved runs against its floor (bench/floor.c: a static
#     program that does only the program's I/O, the same bytes out) and
#     against cp of the same file to a new file (median of the per-pair
#     ratios program / floor and program / cp); the peak memory of each run
#     (GNU time, %M, in KiB);
#  2. the folder mode: trees of generated command files (a tenth of them
#     damaged) in several shapes, converted and printed by cmdmigr -r and
#     cmdprint -r at -j JOBS, in files per second, against the batch floor
#     (bench/batchfloor.c: only the per-file calls, at its best number of
#     threads) and against one program run per file (xargs -P), on the
#     project's disk and on a tmpfs;
#  3. the peak memory of the folder mode over a tree of MEMTREE files of
#     each shape;
# then a table of all the figures against their targets.
# Usage: sh bench/run.sh BUILD_DIR   (make bench builds BUILD_DIR and runs this)
# Settings (environment):
#   PAIRS    pairs of the start-up runs (default 200; 0 leaves them out)
#   TREE     files of each folder-mode tree (default 20000)
#   SHAPES   the trees' shapes (default "flat 40 200 2000"): flat is one folder
#            of TREE files, a number F is F folders of TREE / F files each
#   PLACES   where the trees are measured (default "disk tmpfs"): disk is
#            under BUILD_DIR, tmpfs under TMPFS
#   PASSES   rounds of each folder-mode measurement (default 5)
#   MEMTREE  files of the memory runs (default 100000; 0 leaves them out)
#   JOBS     the programs' -j and the floor's most threads (default: the
#            processors)
#   TMPFS    a folder on a tmpfs (default /dev/shm; one that is not a
#            writable tmpfs skips the tmpfs part with a message)
# A quick run: TREE=2000 PASSES=1 MEMTREE=0 SHAPES=flat PAIRS=20
set -eu

build=${1:?usage: sh bench/run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
pairs_n=${PAIRS:-200}
tree_n=${TREE:-20000}
shapes=${SHAPES:-flat 40 200 2000}
places=${PLACES:-disk tmpfs}
passes=${PASSES:-5}
memtree_n=${MEMTREE:-100000}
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
for s in $shapes; do
  case $s in
    flat) ;;
    *[!0-9]* | 0*) echo "bench: SHAPES: \"$s\" is neither flat nor a number of folders"; exit 2 ;;
  esac
done
for p in $places; do
  case $p in
    disk | tmpfs) ;;
    *) echo "bench: PLACES: \"$p\" is neither disk nor tmpfs"; exit 2 ;;
  esac
done

# cmdprint waits for ENTER after a console report when CHAINED is set; the
# benchmarks write files, but keep the pause out of every run all the same.
unset CHAINED

tools=$build/bench-tools
work=$build/bench-run
mkdir -p "$tools"
rm -rf "$work"
mkdir -p "$work"
# The figures of the run, one line each, for the table at the end.
results=$work/results
: >"$results"
"$cxx" -std=c++20 -O2 -I "$here/../tests" -o "$tools/mkcmd" "$here/mkcmd.cpp" "$here/../tests/fixture.cpp"
"$cxx" -std=c++20 -O2 -o "$tools/pairs" "$here/pairs.cpp"
"$cc" -std=c11 -O2 -pthread -o "$tools/batchfloor" "$here/batchfloor.c"

shm=
if [ "$(stat -f -c %T "$tmpfs" 2>/dev/null)" = tmpfs ] && [ -w "$tmpfs" ]; then
  shm=$(mktemp -d "$tmpfs/cmdtools-bench.XXXXXX")
  trap 'rm -rf "$shm"' EXIT
  trap 'exit 1' HUP INT TERM
fi

cd "$work"

# -- 1. Start-up --------------------------------------------------------------

if [ "$pairs_n" -gt 0 ]; then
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
  tprint=$tools/timed/cmdprint
  tmigr=$tools/timed/cmdmigr
  floorprint=$tools/timed/floor-print
  floormigr=$tools/timed/floor-migr

  linking() {
    if ldd "$1" >/dev/null 2>&1; then echo dynamic; else echo static; fi
  }

  echo "== start-up: big.cmd ($(wc -c <big.cmd) bytes), $pairs_n interleaved pairs against the floor and cp"
  echo "   cmdprint $(linking "$tprint"), report $(wc -c <out.prn) bytes;" \
    "cmdmigr $(linking "$tmigr"), text $(wc -c <out.txt) bytes; floors $(linking "$floorprint")"

  # Prints the pairs line and keeps its median ratio in $ratio.
  timepair() {
    what=$1
    shift
    line=$("$tools/pairs" "$pairs_n" "$@")
    echo "$what: $line"
    ratio=${line##*median_ratio=}
  }
  timepair "cmdprint big.cmd out.prn vs floor" out.prn floor.out -- "$tprint" big.cmd out.prn -- "$floorprint" big.cmd floor.out
  printfloor=$ratio
  timepair "cmdprint big.cmd out.prn vs cp   " out.prn cp.out -- "$tprint" big.cmd out.prn -- cp big.cmd cp.out
  printcp=$ratio
  timepair "cmdmigr big.cmd out.txt  vs floor" out.txt floor.out -- "$tmigr" big.cmd out.txt -- "$floormigr" big.cmd floor.out
  migrfloor=$ratio
  timepair "cmdmigr big.cmd out.txt  vs cp   " out.txt cp.out -- "$tmigr" big.cmd out.txt -- cp big.cmd cp.out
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
  printpeak=$(peak out.prn "$tprint" big.cmd out.prn)
  migrpeak=$(peak out.txt "$tmigr" big.cmd out.txt)
  echo "cmdprint: $printpeak"
  echo "cmdmigr:  $migrpeak"
  echo "floors:   $(peak floor.out "$floorprint" big.cmd floor.out), $(peak floor.out "$floormigr" big.cmd floor.out)"
  echo "cp:       $(peak cp.out cp big.cmd cp.out)"
  printf 'startup\tcmdprint big.cmd out.prn\t%s\t%s\t%s\n' "$printfloor" "$printcp" "$printpeak" >>"$results"
  printf 'startup\tcmdmigr big.cmd out.txt\t%s\t%s\t%s\n' "$migrfloor" "$migrcp" "$migrpeak" >>"$results"
fi

# -- 2. The folder mode -------------------------------------------------------

now() { date +%s%N; }

# The summary line that a folder run over a tree of $1 files must end with.
summary() { echo "$1 files: $(($1 - $1 / 10)) written, $(($1 / 10)) failed, 0 skipped"; }

# Says so on standard error unless the log $2 of the run of $1 ends with the
# summary of $3 files; cmdmigr counts the files written with notices (the T
# options the text form does not carry) after the rest.
checksummary() {
  case "$(tail -n 1 "$2")" in
    "$(summary "$3")" | "$(summary "$3"); "*" with notices") ;;
    *) echo "bench: $1 -r ended with \"$(tail -n 1 "$2")\", not \"$(summary "$3")\"" >&2 ;;
  esac
}

# Makes the tree $1 of $2 files in the shape $3 (flat, or a number of
# folders): the files of a shape of F folders are spread over them evenly.
mktree() {
  case $3 in
    flat) per=0 ;;
    *) per=$((($2 + $3 - 1) / $3)) ;;
  esac
  rm -rf "$1"
  "$tools/mkcmd" folder "$1" "$2" "$per"
}

# Says what the shape $1 is, for a tree of $2 files.
shapename() {
  case $1 in
    flat) echo "flat, 1 x $2" ;;
    *) echo "$1 x $((($2 + $1 - 1) / $1))" ;;
  esac
}

# The outputs of the tree $tree with the extension $1 removed (and, on the
# disk, the removal written out, so that no pass meets the one before it
# in the writeback).
bare() {
  find "$tree" -name "*$1" -delete
  [ "$where" = disk ] && sync
  :
}

# One pass over the tree $tree; prints its files per second, for the floor
# followed by its best number of threads. $1 is the kind of run (folder,
# floor or perfile), $2 the program, $3 the outputs' extension. Every pass
# starts from the bare tree: the outputs of the pass before are removed
# first, untimed (the floor removes its own between its runs).
pass() {
  bare "$3"
  case $1 in
    folder)
      start=$(now)
      # Exit status 1: the damaged files fail.
      "$2" -r -q -j "$jobs" "$tree" >"$place/log$3" || :
      stop=$(now)
      checksummary "$2" "$place/log$3" "$tree_n"
      echo $((tree_n * 1000000000 / (stop - start)))
      ;;
    floor)
      sync=
      [ "$where" = disk ] && sync=-s
      # shellcheck disable=SC2086
      "$tools/batchfloor" $sync "$jobs" "$place/list$3" >"$place/floor$3" ||
        echo "bench: the batch floor failed" >&2
      sed -n 's/^best files_per_s=\([0-9]*\) threads=\([0-9]*\)$/\1 \2/p' "$place/floor$3"
      ;;
    perfile)
      start=$(now)
      # One run per file, in batches of 50 files a shell and $jobs shells at
      # a time, so that the runs are started by many processes at once.
      # shellcheck disable=SC2016
      find "$tree" -name '*.cmd' -print0 |
        xargs -0 -n 50 -P "$jobs" sh -c 'ext=$1; shift; for f do "$0" "$f" "${f%.*}$ext" >/dev/null; done' "$2" "$3" ||
        :
      stop=$(now)
      echo $((tree_n * 1000000000 / (stop - start)))
      ;;
  esac
}

# The batch floor's list for a program ($1 its outputs' extension), made
# from the log and the outputs of a folder run: the size of each output,
# -1 where none was written.
mklist() {
  find "$tree" -name "*$1" -printf '%p\t%s\n' >"$place/sizes$1"
  awk -F '\t' 'NR == FNR { size[$1] = $2; next }
    NF >= 4 { print ($1 == "ok" ? size[$3] : -1) "\t" $2 "\t" $3 }' "$place/sizes$1" "$place/log$1" >"$place/list$1"
}

# $passes rounds of the folder run, its floor and one run per file in
# turn, so that all three meet the same load on a shared machine. $1 is the
# program, $2 its outputs' extension, $3 the shape. Prints the medians of
# the rates and of the per-round ratios, and keeps them in the results.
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
  bare "$2"
  line=$(printf '%s' "$rates" | awk -v n="$passes" '
    { a[NR] = $1; b[NR] = $2; t[$3]++; c[NR] = $4; rb[NR] = $1 / $2; rc[NR] = $1 / $4 }
    function median(v,   i, j, x) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { x = v[i]; v[i] = v[j]; v[j] = x }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    END {
      # the numbers of threads at which the floor was best, in order
      for (k = 1; k <= 1024; k++) if (k in t) s = s (s == "" ? "" : ",") k
      printf "%d\t%d\t%s\t%.2f\t%d\t%.2f\n", median(a), median(b), s, median(rb), median(c), median(rc)
    }')
  printf 'folder\t%s\t%s\t%s -r\t%s\n' "$3" "$where" "$(basename "$1")" "$line" >>"$results"
  echo "$line" | awk -F '\t' '{ printf "%d files/s; batch floor %d (best at %s threads), ratio %.2f; one run per file %d, ratio %.2f\n", $1, $2, $3, $4, $5, $6 }'
}

# The folder runs on the trees of every shape under $place, on $where.
folderruns() {
  for shape in $shapes; do
    tree=$place/tree
    mktree "$tree" "$tree_n" "$shape"
    [ "$where" = disk ] && sync
    echo "== folder mode, $where ($(stat -f -c %T "$place")), $(shapename "$shape" "$tree_n") files" \
      "($((tree_n / 10)) damaged), -j $jobs, median of $passes rounds" \
      "(targets: ratio to the batch floor 0.80 at least; on a tmpfs 3 to one run per file)"
    echo "cmdmigr -r:  $(against "$cmdmigr" .txt "$shape")"
    echo "cmdprint -r: $(against "$cmdprint" .prn "$shape")"
    rm -rf "$tree"
  done
}

for where in $places; do
  case $where in
    disk)
      place=$work/folder
      mkdir -p "$place"
      folderruns
      rm -rf "$place"
      ;;
    tmpfs)
      if [ -n "$shm" ]; then
        place=$shm
        folderruns
      else
        echo "== folder mode on a tmpfs: skipped, $tmpfs is not a writable tmpfs (TMPFS=DIR names another)"
      fi
      ;;
  esac
done

# -- 3. Peak memory of the folder mode ------------------------------------------

# Over a large tree of each shape (on the tmpfs when there is one: the
# tree's place does not change the programs' memory, only the time it
# takes).
if [ "$memtree_n" -gt 0 ]; then
  place=${shm:-$work/memory}
  mkdir -p "$place"
  for shape in $shapes; do
    tree=$place/memtree
    mktree "$tree" "$memtree_n" "$shape"
    echo "== peak memory of the folder mode, $(shapename "$shape" "$memtree_n") files in $place" \
      "($(stat -f -c %T "$place")), -j $jobs (GNU time %M, KiB; target under 65536)"
    for p in "$cmdmigr" "$cmdprint"; do
      kb=$(/usr/bin/time -f %M "$p" -r -q -j "$jobs" "$tree" 2>&1 >"$place/memlog" | tail -n 1)
      checksummary "$p" "$place/memlog" "$memtree_n"
      echo "$(basename "$p") -r: $kb"
      printf 'memory\t%s\t%s -r\t%s\n' "$shape" "$(basename "$p")" "$kb" >>"$results"
      find "$tree" -name '*.txt' -delete -o -name '*.prn' -delete
    done
    rm -rf "$tree"
  done
fi

# -- The table ----------------------------------------------------------------

echo
echo "== summary: -j $jobs on $(nproc 2>/dev/null || echo '?') processors; folder runs over $tree_n files" \
  "(a tenth damaged), median of $passes rounds"
awk -F '\t' -v tree="$tree_n" -v memtree="$memtree_n" -v jobs="$jobs" '
  function shape(s, n) { return s == "flat" ? "flat, 1 x " n : s " x " int((n + s - 1) / s) }
  function mark(ok) { return ok ? "ok" : "BELOW" }
  $1 == "startup" { su[++nsu] = $0 }
  $1 == "folder" { fo[++nfo] = $0 }
  $1 == "memory" { me[++nme] = $0 }
  END {
    if (nsu) {
      printf "\n%-34s %-24s %-12s %s\n", "start-up, one file", "ratio to floor (<= 1.10)", "ratio to cp", "peak KiB"
      for (i = 1; i <= nsu; i++) {
        split(su[i], f, "\t")
        printf "%-34s %-24s %-12s %s\n", f[2], sprintf("%.2f %s", f[3], mark(f[3] <= 1.10)), sprintf("%.2f", f[4]), f[5]
      }
    }
    if (nfo) {
      printf "\n%-17s %-6s %-12s %8s  %-20s %-16s %-16s %s\n", "folder mode", "place", "-j " jobs, "files/s",
        "floor (its threads)", "ratio (>= 0.80)", "one run per file", " multiple (>= 3 on tmpfs)"
      for (i = 1; i <= nfo; i++) {
        split(fo[i], f, "\t")
        target = f[3] == "tmpfs" ? " " mark(f[10] >= 3) : ""
        printf "%-17s %-6s %-12s %8d  %-20s %-16s %16d  %s\n", shape(f[2], tree), f[3], f[4], f[5],
          sprintf("%8d (%s)", f[6], f[7]), sprintf("%.2f %s", f[8], mark(f[8] >= 0.80)), f[9], sprintf("%.2f%s", f[10], target)
      }
    }
    if (nme) {
      printf "\n%-17s %-12s %s\n", "peak memory", sprintf("%d files", memtree), "KiB (< 65536)"
      for (i = 1; i <= nme; i++) {
        split(me[i], f, "\t")
        printf "%-17s %-12s %s\n", shape(f[2], memtree), f[3], sprintf("%d %s", f[4], mark(f[4] < 65536))
      }
    }
  }' "$results"
