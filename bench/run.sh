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
#     cmdprint -r at each -j of JSWEEP and at the default -j (left out), in
#     files per second and processor seconds, against the batch floor
#     (bench/batchfloor.c: only the per-file calls, at the same thread
#     counts) and against one program run per file (xargs -P); with BASE,
#     the programs of that commit too, built beside and run in turn with
#     these on the same trees; on the project's disk and on a tmpfs;
#  3. the peak memory of the folder mode over a tree of MEMTREE files of
#     each shape;
# then a table of all the figures against their targets, and the curve of
# each program over -j.
# Usage: sh bench/run.sh BUILD_DIR   (make bench builds BUILD_DIR and runs this)
# Settings (environment):
#   PAIRS    pairs of the start-up runs (default 200; 0 leaves them out)
#   TREE     files of each folder-mode tree (default 20000)
#   SHAPES   the trees' shapes (default "flat 40 200 2000"): flat is one folder
#            of TREE files, a number F is F folders of TREE / F files each
#   PLACES   where the trees are measured (default "disk tmpfs"): disk is
#            under BUILD_DIR, tmpfs under TMPFS
#   PASSES   rounds of each folder-mode measurement (default 5)
#   JSWEEP   the -j of the folder runs and the floor's thread counts
#            (default 1 2 4 8 ... up to the processors, the processors
#            included); the default -j is measured besides
#   BASE     a commit whose programs are built beside (from git archive,
#            with BENCH_CMAKE_FLAGS) and measured in turn with these
#   BENCH_CMAKE_FLAGS  the CMake flags of the base's build (default
#            "-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF", make bench's)
#   MEMTREE  files of the memory runs (default 100000; 0 leaves them out)
#   JOBS     the -j of the memory runs and the shells at once of one run
#            per file (default: the processors)
#   TMPFS    a folder on a tmpfs (default /dev/shm; one that is not a
#            writable tmpfs skips the tmpfs part with a message)
#   CSV      1: the folder runs at each -j with --csv too, and the dry run
#            (-n) with and without it, in turn with the plain runs; the
#            table then shows each with --csv against the same run without
#            (target: within 1.05 x)
# A quick run: TREE=2000 PASSES=1 MEMTREE=0 SHAPES=flat PAIRS=20 JSWEEP="1 15"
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
procs=$(nproc 2>/dev/null || echo 2)
sweep_default() {
  j=1
  while [ "$j" -lt "$procs" ]; do
    printf '%s ' "$j"
    j=$((j * 2))
  done
  echo "$procs"
}
jsweep=${JSWEEP:-$(sweep_default)}
base=${BASE:-}
csv=${CSV:-}
cmakeflags=${BENCH_CMAKE_FLAGS:--DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF}
cmake=${CMAKE:-cmake}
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
for j in $jsweep; do
  case $j in
    *[!0-9]* | 0*) echo "bench: JSWEEP: \"$j\" is not a number of jobs"; exit 2 ;;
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

# What the run leaves behind is removed at its end: the tmpfs folder and the
# base's sources and build (its programs stay in bench-tools/base).
shm=
basesrc=$build/base-src
basebuild=$build/base-build
basebin=$tools/base
cleanup() {
  if [ -n "$shm" ]; then rm -rf "$shm"; fi
  rm -rf "$basesrc" "$basebuild"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
if [ "$(stat -f -c %T "$tmpfs" 2>/dev/null)" = tmpfs ] && [ -w "$tmpfs" ]; then
  shm=$(mktemp -d "$tmpfs/cmdtools-bench.XXXXXX")
fi

# The base's programs: the commit's tree from git archive (no checkout of the
# repository changes), built with the same flags as these.
if [ -n "$base" ]; then
  repo=$(cd "$here/.." && pwd)
  baseid=$(git -C "$repo" rev-parse --short "$base^{commit}") || { echo "bench: BASE: \"$base\" is not a commit"; exit 2; }
  echo "== base $baseid: its programs built in $basebuild"
  rm -rf "$basesrc" "$basebuild"
  mkdir -p "$basesrc" "$basebin"
  git -C "$repo" archive "$baseid" | tar -x -C "$basesrc"
  # shellcheck disable=SC2086
  { "$cmake" -S "$basesrc" -B "$basebuild" $cmakeflags &&
    "$cmake" --build "$basebuild" -j "$procs" --target cmdprint cmdmigr; } >"$tools/base.log" 2>&1 ||
    { tail -n 25 "$tools/base.log"; echo "bench: the base's build failed (its output: $tools/base.log)"; exit 1; }
  cp "$basebuild/bin/cmdprint" "$basebuild/bin/cmdmigr" "$basebin/"
  rm -rf "$basesrc" "$basebuild"
fi

cd "$work"

# The load of the machine when the run starts and when it ends: figures are
# quoted with both.
load() { uptime | sed 's/.*load average/load average/'; }
startload=$(load)
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $procs processors, $startload"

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
  if [ -n "$base" ]; then
    # The base's programs, copied the same way, against these.
    cp "$basebin/cmdprint" "$tools/timed/base-cmdprint"
    cp "$basebin/cmdmigr" "$tools/timed/base-cmdmigr"
    timepair "cmdprint big.cmd out.prn vs base " out.prn base.out -- "$tprint" big.cmd out.prn -- "$tools/timed/base-cmdprint" big.cmd base.out
    printf 'startbase\tcmdprint big.cmd out.prn\t%s\n' "$ratio" >>"$results"
    timepair "cmdmigr big.cmd out.txt  vs base " out.txt base.out -- "$tmigr" big.cmd out.txt -- "$tools/timed/base-cmdmigr" big.cmd base.out
    printf 'startbase\tcmdmigr big.cmd out.txt\t%s\n' "$ratio" >>"$results"
  fi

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

# The summary line that a folder run over a tree of $1 files must end with;
# with $2 "dry", a dry run's.
summary() {
  if [ "${2:-}" = dry ]; then
    echo "$1 files: $(($1 - $1 / 10)) would be written, $(($1 / 10)) would fail, 0 skipped"
  else
    echo "$1 files: $(($1 - $1 / 10)) written, $(($1 / 10)) failed, 0 skipped"
  fi
}

# Says so on standard error unless the log $2 of the run of $1 ends with the
# summary of $3 files ($4 "dry": a dry run's); cmdmigr counts the files
# written with notices (the T options the text form does not carry) after
# the rest.
checksummary() {
  case "$(tail -n 1 "$2")" in
    "$(summary "$3" "${4:-}")" | "$(summary "$3" "${4:-}"); "*" with notices") ;;
    *) echo "bench: $1 -r ended with \"$(tail -n 1 "$2")\", not \"$(summary "$3" "${4:-}")\"" >&2 ;;
  esac
}

# The options of a kind of folder run: csv (--csv), dry (-n) and drycsv
# (both) are the new programs' with them; new and base, none.
kindopts() {
  # printf, not echo: echo takes -n for its own.
  case $1 in
    csv) printf '%s\n' --csv ;;
    dry) printf '%s\n' -n ;;
    drycsv) printf '%s\n' "-n --csv" ;;
    *) printf '\n' ;;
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

# One line of the figures of the folder runs: $1 the kind (new, base, floor
# or perfile), $2 the -j or the floor's threads (default: -j left out), $3
# the round, $4 the files per second, $5 and $6 the user and system seconds
# (- where not measured).
record() {
  printf 'run\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$where" "$shape" "$prog" "$1" "$2" "$3" "$4" "$5" "$6" >>"$results"
}

# One folder run of the program $2 at -j $1 (default: -j left out) over the
# tree $tree from the bare tree (the outputs of the pass before, with the
# extension $3, removed first, untimed), with the options $4; prints its
# files per second and its user and system seconds (GNU time). Its time is
# the whole command's, start-up included. With --csv the summary is on
# standard error: it is checked there.
folderrun() {
  bare "$3"
  jopt=
  [ "$1" = default ] || jopt="-j $1"
  opts=${4:-}
  start=$(now)
  # Exit status 1: the damaged files fail (and GNU time says so first).
  # shellcheck disable=SC2086
  /usr/bin/time -f '%U %S' -o "$place/cpu" "$2" -r -q $opts $jopt "$tree" >"$place/log$3" 2>"$place/err$3" || :
  stop=$(now)
  said=$place/log$3
  case " $opts " in *" --csv "*) said=$place/err$3 ;; esac
  dry=
  case " $opts " in *" -n "*) dry=dry ;; esac
  checksummary "$2" "$said" "$tree_n" "$dry"
  echo "$((tree_n * 1000000000 / (stop - start))) $(tail -n 1 "$place/cpu")"
}

# The batch floor's runs at the thread counts of JSWEEP, recorded for round
# $1; prints the best as RATE@THREADS.
floorruns() {
  bare "$2"
  sync=
  [ "$where" = disk ] && sync=-s
  # shellcheck disable=SC2086
  "$tools/batchfloor" $sync "$(echo $jsweep | tr ' ' ,)" "$place/list$2" >"$place/floor$2" ||
    echo "bench: the batch floor failed" >&2
  sed -n 's/^threads=\([0-9]*\) seconds=[0-9.]* files_per_s=\([0-9]*\) user=\([0-9.]*\) system=\([0-9.]*\)$/\1 \2 \3 \4/p' \
    "$place/floor$2" >"$place/floorruns"
  while read -r t r u s; do record floor "$t" "$1" "$r" "$u" "$s"; done <"$place/floorruns"
  sed -n 's/^best files_per_s=\([0-9]*\) threads=\([0-9]*\)$/\1@\2/p' "$place/floor$2"
}

# One program run per file over the tree, the program $1 and its outputs'
# extension $2, $jobs shells at a time; prints its files per second.
perfilerun() {
  bare "$2"
  start=$(now)
  # One run per file, in batches of 50 files a shell and $jobs shells at a
  # time, so that the runs are started by many processes at once.
  # shellcheck disable=SC2016
  find "$tree" -name '*.cmd' -print0 |
    xargs -0 -n 50 -P "$jobs" sh -c 'ext=$1; shift; for f do "$0" "$f" "${f%.*}$ext" >/dev/null; done' "$1" "$2" ||
    :
  stop=$(now)
  echo $((tree_n * 1000000000 / (stop - start)))
}

# The batch floor's list for a program ($1 its outputs' extension), made
# from the log and the outputs of a folder run: the size of each output,
# -1 where none was written.
mklist() {
  find "$tree" -name "*$1" -printf '%p\t%s\n' >"$place/sizes$1"
  awk -F '\t' 'NR == FNR { size[$1] = $2; next }
    NF >= 4 { print ($1 == "ok" ? size[$3] : -1) "\t" $2 "\t" $3 }' "$place/sizes$1" "$place/log$1" >"$place/list$1"
}

# $passes rounds on the tree $tree for the program $prog (its outputs'
# extension $1): in each, the folder runs at every -j of JSWEEP and at the
# default, the base's and these in turn (base first in odd rounds, these
# in even ones), then the batch floor at the same thread counts, then one
# run per file; all of them meet the same load on a shared machine. Every
# figure goes into the results; each round is shown as it ends.
against() {
  new=$build/bin/$prog
  kinds=new
  if [ -n "$base" ]; then
    kinds="base new"
    folderrun default "$basebin/$prog" "$1" >/dev/null # warm-up
  fi
  [ -n "$csv" ] && kinds="$kinds csv dry drycsv"
  folderrun default "$new" "$1" >/dev/null # warm-up, and the floor's list
  mklist "$1"
  i=1
  while [ "$i" -le "$passes" ]; do
    order=$kinds
    # Even rounds run the kinds in the other order.
    if [ $((i % 2)) -eq 0 ]; then
      order=
      for k in $kinds; do order="$k $order"; done
    fi
    shown=
    for j in $jsweep default; do
      for k in $order; do
        p=$new
        [ "$k" = base ] && p=$basebin/$prog
        folderrun "$j" "$p" "$1" "$(kindopts "$k")" >"$place/one"
        read -r rate user sys <"$place/one"
        record "$k" "$j" "$i" "$rate" "$user" "$sys"
        shown="$shown $k@$j=$rate"
      done
    done
    best=$(floorruns "$i" "$1")
    r=$(perfilerun "$new" "$1")
    record perfile "$jobs" "$i" "$r" - -
    echo "  round $i:$shown floor=$best perfile=$r"
    i=$((i + 1))
  done
  bare "$1"
}

# The folder runs on the trees of every shape under $place, on $where.
folderruns() {
  for shape in $shapes; do
    tree=$place/tree
    mktree "$tree" "$tree_n" "$shape"
    [ "$where" = disk ] && sync
    echo "== folder mode, $where ($(stat -f -c %T "$place")), $(shapename "$shape" "$tree_n") files" \
      "($((tree_n / 10)) damaged), -j $jsweep and the default, $passes rounds${base:+, base $baseid}"
    for prog in cmdmigr cmdprint; do
      echo "$prog -r:"
      ext=.txt
      [ "$prog" = cmdprint ] && ext=.prn
      against "$ext"
    done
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
    for p in "$cmdmigr" "$cmdprint" ${base:+"$basebin/cmdmigr" "$basebin/cmdprint"}; do
      kind=new
      [ "$p" = "$basebin/$(basename "$p")" ] && kind=base
      kb=$(/usr/bin/time -f %M "$p" -r -q -j "$jobs" "$tree" 2>&1 >"$place/memlog" | tail -n 1)
      checksummary "$p" "$place/memlog" "$memtree_n"
      echo "$(basename "$p") -r ($kind): $kb"
      printf 'memory\t%s\t%s -r\t%s\t%s\n' "$shape" "$(basename "$p")" "$kb" "$kind" >>"$results"
      find "$tree" -name '*.txt' -delete -o -name '*.prn' -delete
    done
    rm -rf "$tree"
  done
fi

# -- The tables ---------------------------------------------------------------

echo
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(load) (at the start: $startload)"
echo "== summary: $procs processors; folder runs over $tree_n files (a tenth damaged)," \
  "-j $jsweep and the default, medians of $passes rounds${base:+; base $baseid}"
awk -F '\t' -v tree="$tree_n" -v memtree="$memtree_n" -v jobs="$jobs" -v passes="$passes" -v sweep="$jsweep" '
  function shape(s, n) { return s == "flat" ? "flat, 1 x " n : s " x " int((n + s - 1) / s) }
  function mark(ok) { return ok ? "ok" : "BELOW" }
  function median(v, n,   i, j, x) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { x = v[i]; v[i] = v[j]; v[j] = x }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  # The median over the rounds of the field f (7 files/s, 8 user, 9 system)
  # of the kind k at the -j j of the tree t.
  function med(t, k, j, f,   r, v, n) {
    n = 0
    for (r = 1; r <= passes; r++) if ((t, k, j, r) in rate) v[++n] = f == 7 ? rate[t, k, j, r] : f == 8 ? user[t, k, j, r] : sys[t, k, j, r]
    return n ? median(v, n) : -1
  }
  # The median over the rounds of the ratio of kind a at -j i to kind b at -j j.
  function ratio(t, a, i, b, j,   r, v, n) {
    n = 0
    for (r = 1; r <= passes; r++)
      if ((t, a, i, r) in rate && (t, b, j, r) in rate && rate[t, b, j, r] > 0) v[++n] = rate[t, a, i, r] / rate[t, b, j, r]
    return n ? median(v, n) : -1
  }
  # The lowest and highest of the same ratios over the rounds, "LO-HI".
  function spread(t, a, i, b, j,   r, x, lo, hi, n) {
    n = 0
    for (r = 1; r <= passes; r++)
      if ((t, a, i, r) in rate && (t, b, j, r) in rate && rate[t, b, j, r] > 0) {
        x = rate[t, a, i, r] / rate[t, b, j, r]
        if (!n++ || x < lo) lo = x
        if (n == 1 || x > hi) hi = x
      }
    return n ? sprintf("%.2f-%.2f", lo, hi) : ""
  }
  # The -j of JSWEEP at which the kind k of the tree t has its highest median.
  function bestj(t, k,   i, j, m, bj, bm) {
    bj = ""
    for (i = 1; i <= nj; i++) {
      m = med(t, k, js[i], 7)
      if (m > bm || bj == "") { bm = m; bj = js[i] }
    }
    return bm < 0 ? "" : bj
  }
  BEGIN { nj = split(sweep, js, " ") }
  $1 == "startup" { su[++nsu] = $0 }
  $1 == "startbase" { sb[$2] = $3 }
  $1 == "run" {
    t = $2 SUBSEP $3 SUBSEP $4
    if (!(t in seen)) { seen[t] = 1; trees[++nt] = t }
    rate[t, $5, $6, $7] = $8; user[t, $5, $6, $7] = $9; sys[t, $5, $6, $7] = $10
    if ($5 == "base") hasbase = 1
    if ($5 == "csv") hascsv = 1
  }
  $1 == "memory" { me[++nme] = $0 }
  END {
    if (nsu) {
      printf "\n%-34s %-24s %-12s %-9s %s\n", "start-up, one file", "ratio to floor (<= 1.10)", "ratio to cp", "peak KiB",
        length(sb) ? "ratio to base" : ""
      for (i = 1; i <= nsu; i++) {
        split(su[i], f, "\t")
        printf "%-34s %-24s %-12s %-9s %s\n", f[2], sprintf("%.2f %s", f[3], mark(f[3] <= 1.10)), sprintf("%.2f", f[4]), f[5],
          f[2] in sb ? sprintf("%.2f", sb[f[2]]) : ""
      }
    }
    if (nt) {
      printf "\n%-17s %-6s %-12s %9s %-16s %-19s %-18s %-16s %s\n", "folder mode", "place", "program", "default",
        "best -j: files/s", "default/best >=.95", "floor (threads)", "default/floor", "one run per file, multiple"
      for (i = 1; i <= nt; i++) {
        t = trees[i]; split(t, f, SUBSEP)
        nb = bestj(t, "new"); fb = bestj(t, "floor")
        db = ratio(t, "new", "default", "new", nb); df = ratio(t, "new", "default", "floor", fb)
        pm = ratio(t, "new", "default", "perfile", jobs)
        printf "%-17s %-6s %-12s %9d %-16s %-19s %-18s %-16s %d, %.2f%s\n", shape(f[2], tree), f[1], f[3] " -r",
          med(t, "new", "default", 7), sprintf("%s: %d", nb, med(t, "new", nb, 7)), sprintf("%.2f %s", db, mark(db >= 0.95)),
          sprintf("%d (%s)", med(t, "floor", fb, 7), fb), sprintf("%.2f %s", df, mark(df >= 0.80)),
          med(t, "perfile", jobs, 7), pm, f[1] == "tmpfs" ? " " mark(pm >= 3) : ""
      }
    }
    if (hasbase) {
      printf "\n%-17s %-6s %-12s %-22s %-16s %-28s %-16s %s\n", "against the base", "place", "program", "base best -j: files/s",
        "new at that -j", "new/base >= 0.95 (rounds)", "new default", "default/base (rounds)"
      for (i = 1; i <= nt; i++) {
        t = trees[i]; split(t, f, SUBSEP)
        bb = bestj(t, "base")
        rb = ratio(t, "new", bb, "base", bb); rd = ratio(t, "new", "default", "base", bb)
        printf "%-17s %-6s %-12s %-22s %-16d %-28s %-16d %.2f %s (%s)\n", shape(f[2], tree), f[1], f[3] " -r",
          sprintf("%s: %d", bb, med(t, "base", bb, 7)), med(t, "new", bb, 7),
          sprintf("%.2f %s (%s)", rb, mark(rb >= 0.95), spread(t, "new", bb, "base", bb)),
          med(t, "new", "default", 7), rd, mark(rd >= 0.95), spread(t, "new", "default", "base", bb)
      }
    }
    if (hascsv) {
      printf "\n%-17s %-6s %-12s %-28s %-28s %-28s %s\n", "--csv", "place", "program", "csv/plain default (rounds)",
        "best -j: csv/plain", "dry csv/plain default", "target 1.05 x: rate ratio >= 0.952"
      for (i = 1; i <= nt; i++) {
        t = trees[i]; split(t, f, SUBSEP)
        nb = bestj(t, "new")
        rc = ratio(t, "csv", "default", "new", "default"); rj = ratio(t, "csv", nb, "new", nb)
        rd = ratio(t, "drycsv", "default", "dry", "default")
        printf "%-17s %-6s %-12s %-28s %-28s %-28s %s\n", shape(f[2], tree), f[1], f[3] " -r",
          sprintf("%.3f (%s)", rc, spread(t, "csv", "default", "new", "default")), sprintf("%s: %.3f", nb, rj),
          sprintf("%.3f (%s)", rd, spread(t, "drycsv", "default", "dry", "default")),
          mark(rc >= 0.952 && rj >= 0.952 && rd >= 0.952)
      }
    }
    if (nt) {
      printf "\n== the curve over -j: median files/s, and user + system seconds of a run (GNU time; the floor: getrusage)\n"
      for (i = 1; i <= nt; i++) {
        t = trees[i]; split(t, f, SUBSEP)
        printf "\n%s -r, %s, %s\n%-8s", f[3], shape(f[2], tree), f[1], "-j"
        for (k = 1; k <= nj; k++) printf " %12s", js[k]
        printf " %12s\n", "default"
        split((hasbase ? "new base" : "new") (hascsv ? " csv dry drycsv" : "") " floor", kinds, " ")
        for (q = 1; q in kinds; q++) {
          kd = kinds[q]
          printf "%-8s", kd
          for (k = 1; k <= nj + 1; k++) { j = k <= nj ? js[k] : "default"; m = med(t, kd, j, 7); printf " %12s", m < 0 ? "" : sprintf("%d", m) }
          printf "\n%-8s", ""
          for (k = 1; k <= nj + 1; k++) {
            j = k <= nj ? js[k] : "default"; u = med(t, kd, j, 8)
            printf " %12s", u < 0 ? "" : sprintf("%.2f+%.2f", u, med(t, kd, j, 9))
          }
          printf "\n"
        }
      }
    }
    if (nme) {
      printf "\n%-17s %-18s %s\n", "peak memory", sprintf("%d files, -j %d", memtree, jobs), "KiB (< 65536)"
      for (i = 1; i <= nme; i++) {
        split(me[i], f, "\t")
        printf "%-17s %-18s %s\n", shape(f[2], memtree), f[3] (f[5] == "base" ? " (base)" : ""), sprintf("%d %s", f[4], mark(f[4] < 65536))
      }
    }
  }' "$results"
