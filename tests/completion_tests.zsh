# The zsh completion of both programs, run as zsh runs it on a Tab: an
# interactive zsh on a pseudo-terminal (zpty) with compinit, the line typed
# and Tab pressed; compadd, wrapped, writes out every match it is given.
#   zsh -f tests/completion_tests.zsh FUNCTIONS_DIR
# FUNCTIONS_DIR holds _cmdmigr and _cmdprint.
zmodload zsh/zpty zsh/datetime || { print "SKIPPED: zsh has no zpty module"; exit 0 }
dir=${1:a}

# A scratch folder of the test's own, the fixture's folder beside the others.
base=${TMPDIR:-/tmp}/cmdtools-tests
mkdir -p $base || exit 1
work=$(mktemp -d $base/completion-zsh.XXXXXX) || exit 1
[[ -n ${CMDTOOLS_KEEP_SCRATCH-} ]] || trap 'zpty -d z 2>/dev/null; rm -rf $work' EXIT
mkdir $work/tree $work/tree/sub $work/home
touch $work/tree/{a.cmd,B.CMD,c.Cmd,notes.txt,sub/d.cmd}

# readuntil TEXT: what the shell wrote until TEXT, in $got; 1 after 20 s.
readuntil() {
  local chunk end=$(( EPOCHREALTIME + 20 ))
  got=
  while (( EPOCHREALTIME < end )); do
    if zpty -r -t z chunk; then
      got+=$chunk
      [[ $got == *$1* ]] && return 0
    else
      sleep 0.02
    fi
  done
  return 1
}

HOME=$work/home ZDOTDIR=$work/home zpty z zsh -f -i
zpty -w z "PS1='> '; unsetopt beep; cd ${(q)work}/tree && fpath=(${(q)dir} \$fpath) && autoload -U compinit && compinit -u -D -d ${(q)work}/home/compdump"
# Each match as <hit WORD>; Tab ends with <done> once the completion is over.
zpty -w z 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi; local -a hits; local h; builtin compadd -O hits "$@"; for h in $hits; do print -rn -- "<hit $h>"; done; builtin compadd "$@"; }'
zpty -w z 'tabdone() { zle complete-word; print -rn -- "<done>"; }; zle -N tabdone; bindkey "^I" tabdone'
zpty -w z 'print -r -- "<rea""dy>"'
readuntil '<ready>' || { print -r -- "FAILED: zsh did not start: $got"; exit 1 }

failed=0
# want LINE WANTED: Tab at the end of LINE offers WANTED (sorted, in C
# order, separated by single spaces; a folder with a trailing /).
want() {
  local line=$1 wanted=$2 h
  local -a hits shown
  zpty -w -n z "$line"$'\t'
  if ! readuntil '<done>'; then
    print -r -- "FAILED: '$line': no end of the completion: $got"
    (( failed++ ))
    zpty -w -n z $'\C-u'
    return
  fi
  zpty -w -n z $'\C-u'
  hits=(${(M)${(s:<:)got}:#hit *})
  for h in ${(u)hits}; do
    h=${${h#hit }%%>*}
    [[ -d $work/tree/$h ]] && h+=/
    shown+=($h)
  done
  local sorted=$(LC_ALL=C; print -r -- ${(ou)shown})
  if [[ $sorted == $wanted ]]; then
    print -r -- "ok: '$line' -> $wanted"
  else
    print -r -- "FAILED: '$line'"
    print -r -- "  wanted: $wanted"
    print -r -- "  got:    $sorted"
    (( failed++ ))
  fi
}

cmds='B.CMD a.cmd c.Cmd sub/'
files='B.CMD a.cmd c.Cmd notes.txt sub/'
for p in cmdmigr cmdprint; do
  # options: the long ones after --
  want "$p -r --ex" '--exclude --exclude-from'
  want "$p -r --fi" '--files-from'
  want "$p --rec" '--recursive'
  # folder mode: names are command files, in any letter case, and folders
  want "$p -r " $cmds
  want "$p -r a.cmd " $cmds
  want "$p a.cmd B.CMD -r " $cmds
  want "$p -qr " $cmds
  want "$p --recursive a.cmd B.CMD " $cmds
  want "$p " $cmds
  want "$p -r sub/" 'd.cmd'
  # the output folder, the lists read
  want "$p -r -o " 'sub/'
  want "$p -r --output=" 'sub/'
  want "$p -r --output " 'sub/'
  want "$p -o sub -r " $cmds
  want "$p -r --files-from=" "- $files"
  want "$p -r --exclude-from=" $files
  # after -- every word is a name
  want "$p -r -- -" ''
done
# the single-file form: the command file, then any file as the output
want 'cmdmigr a.cmd ' $files
want 'cmdmigr a.cmd notes.txt ' ''
want 'cmdprint a.cmd ' 'B.CMD CON NUL a.cmd c.Cmd notes.txt sub/'

if (( failed )); then
  print -r -- "$failed completions FAILED"
  exit 1
fi
print -r -- "all completions as wanted"
