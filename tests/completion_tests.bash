# The bash completion of both programs, run as bash runs it on a Tab: the
# words of the line split where bash splits them, COMP_WORDS, COMP_CWORD,
# COMP_LINE and COMP_POINT set, the function called, COMPREPLY read.
#   bash tests/completion_tests.bash COMPLETIONS_DIR
# COMPLETIONS_DIR holds the files cmdmigr and cmdprint. Needs
# bash-completion (its bash_completion file, or BASH_COMPLETION_SCRIPT);
# says SKIPPED and why when it is missing.
set -u
dir=$1
helpers=
for f in ${BASH_COMPLETION_SCRIPT:-/usr/share/bash-completion/bash_completion \
    /usr/local/share/bash-completion/bash_completion /etc/bash_completion}; do
    [[ -f $f ]] && { helpers=$f; break; }
done
if [[ -z $helpers ]]; then
    echo "SKIPPED: bash-completion is missing (apt-get install bash-completion)"
    exit 0
fi

# A scratch folder of the test's own, the fixture's folder beside the others.
base=${TMPDIR:-/tmp}/cmdtools-tests
mkdir -p "$base" || exit 1
work=$(mktemp -d "$base/completion.XXXXXX") || exit 1
[[ ${CMDTOOLS_KEEP_SCRATCH-} ]] || trap 'rm -rf "$work"' EXIT
mkdir "$work/tree" "$work/tree/sub" "$work/home" "$work/compat"
touch "$work/tree/a.cmd" "$work/tree/B.CMD" "$work/tree/c.Cmd" "$work/tree/notes.txt" "$work/tree/sub/d.cmd"

# bash-completion with nothing of this machine's user or its other programs.
HOME=$work/home
BASH_COMPLETION_USER_DIR=$work/home
BASH_COMPLETION_COMPAT_DIR=$work/compat
BASH_COMPLETION_USER_FILE=$work/home/none
. "$helpers"
. "$dir/cmdmigr"
. "$dir/cmdprint"
cd "$work/tree" || exit 1

# compopt only works inside a completion bash runs: what it is asked is kept.
compopts=
compopt() { compopts+=" $*"; }

# complete LINE [REST]: COMPREPLY for a Tab at the end of LINE, REST
# standing after the cursor (it must not begin with a blank), sorted, a
# folder shown with a trailing / (as the filenames option shows it).
complete_line() {
    words_of "$1"
    local cword=$((${#split[@]} - 1))
    words_of "$1${2-}"
    COMP_WORDS=("${split[@]}")
    COMP_CWORD=$cword
    COMP_LINE=$1${2-}
    COMP_POINT=${#1}
    COMPREPLY=()
    compopts=
    local prog=${split[0]}
    complete -p "$prog" >/dev/null 2>&1 || { echo "no completion for $prog"; return 1; }
    _cmdtools "$prog" "${split[cword]}" "${split[cword - 1]}"
    local shown=() r
    for r in "${COMPREPLY[@]}"; do
        [[ -d $r ]] && r+=/
        shown+=("$r")
    done
    printf '%s\n' "${shown[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

# words_of LINE: bash's words of LINE in `split`.
words_of() {
    local line=$1 breaks=$COMP_WORDBREAKS word='' c i
    split=()
    # bash's words: runs of blanks separate, a run of word-break characters
    # is a word of its own; a line that ends in a blank ends in an empty
    # word (one that ends in '=' ends in the word "=").
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == [[:blank:]] ]]; then
            [[ $word ]] && split+=("$word")
            word=''
        elif [[ $breaks == *"$c"* && $c != [[:blank:]] ]]; then
            if [[ $word && $breaks != *"${word: -1}"* ]]; then split+=("$word"); word=''; fi
            word+=$c
        else
            if [[ $word && $breaks == *"${word: -1}"* ]]; then split+=("$word"); word=''; fi
            word+=$c
        fi
    done
    split+=("$word")
}

failed=0
# want LINE [REST] WANTED: the Tab at the end of LINE, REST after it,
# offers WANTED (sorted, in C order, separated by single spaces).
want() {
    local line=$1 rest='' wanted=$2 got
    (($# == 3)) && { rest=$2; wanted=$3; }
    got=$(complete_line "$line" "$rest")
    if [[ $got == "$wanted" ]]; then
        echo "ok: '$line|$rest' -> $wanted"
    else
        echo "FAILED: '$line|$rest'"
        echo "  wanted: $wanted"
        echo "  got:    $got"
        failed=$((failed + 1))
    fi
}

cmds='B.CMD a.cmd c.Cmd sub/'
files='B.CMD a.cmd c.Cmd notes.txt sub/'
long='--csv --dry-run --exclude-from= --exclude= --files-from= --force --help --jobs= --null --output= --quiet --recursive --update --version'
short='-0 -f -h -j -n -o -q -r -u'

for p in cmdmigr cmdprint; do
    # options: short and long after -, long after --, with = where a value follows
    want "$p -" "$long $short"
    want "$p -r --" "$long"
    want "$p -r --ex" "--exclude-from= --exclude="
    want "$p --fi" "--files-from="
    want "$p --rec" "--recursive"
    # folder mode: names are command files, in any letter case, and folders
    want "$p -r " "$cmds"
    want "$p -r a.cmd " "$cmds"
    want "$p a.cmd B.CMD -r " "$cmds"
    want "$p --recursive " "$cmds"
    want "$p -qr " "$cmds"
    want "$p " "$cmds"
    want "$p -r s" "sub/"
    want "$p -r sub/" "sub/d.cmd"
    # -r after the cursor counts as well
    want "$p a.cmd B.CMD s" " -r" "sub/"
    want "$p a.cmd n" " --recursive" ""
    # the output folder
    want "$p -r -o " "sub/"
    want "$p -r --output " "sub/"
    want "$p -r --output=" "sub/"
    want "$p -r -no " "sub/"
    want "$p -o sub -r " "$cmds"
    # the lists read: any file, standard input as -
    want "$p -r --files-from=" "- $files"
    want "$p -r --files-from " "- $files"
    want "$p -r --exclude-from=" "$files"
    want "$p -r --exclude-from=n" "notes.txt"
    # a number or a pattern: nothing offered
    want "$p -r -j " ""
    want "$p -r --jobs=" ""
    want "$p -r --exclude=" ""
    want "$p -r -j 4 " "$cmds"
    want "$p -r --exclude=*.CMD " "$cmds"
    # after -- every word is a name, one that begins with - too
    want "$p -r -- -" ""
    want "$p -r -- -o " "$cmds"
    # a lone - is a name
    want "$p -r - " "$cmds"
done
# the single-file form: the command file, then any file as the output
want "cmdmigr a.cmd " "$files"
want "cmdmigr a.cmd n" "notes.txt"
want "cmdmigr a.cmd notes.txt " ""
want "cmdmigr a.cmd B.CMD s" ""
want "cmdmigr -- a.cmd " "$files"
# a value that looks like -r is no -r
want "cmdmigr -o -r a.cmd " "$files"
want "cmdmigr -or a.cmd " "$files"
want "cmdprint a.cmd " "B.CMD CON NUL a.cmd c.Cmd notes.txt sub/"
want "cmdprint a.cmd c" "CON c.Cmd"
want "cmdprint a.cmd nu" "NUL"
want "cmdprint a.cmd x" ""

# a value to come keeps the Tab's space away; a whole option or a name does not
complete_line "cmdmigr -r --recursive" >/dev/null
[[ $compopts != *nospace* ]] || { echo "FAILED: nospace after a whole option"; failed=$((failed + 1)); }
complete_line "cmdmigr -r --outp" >/dev/null
[[ $compopts == *"-o nospace"* ]] || { echo "FAILED: no nospace after --output="; failed=$((failed + 1)); }

if ((failed)); then
    echo "$failed completions FAILED"
    exit 1
fi
echo "all completions as wanted"
