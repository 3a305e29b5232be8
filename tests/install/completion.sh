#!/bin/bash
# The bash completion of quorvane-cli, run as bash runs it: options, *.par files after --par,
# directories after --plots, one script file, rerun and merge-summaries, and inside -c the
# commands and the fields of set and print as the program's --help lists them.
#   completion.sh COMPLETION_FILE CLI
set -u
file=$1
PATH=$(cd "$(dirname "$2")" && pwd):$PATH
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "no bash-completion: skipped"; exit 77; }
source "$framework"
source "$file"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-completion-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
mkdir plots
touch standard.par OLD.PAR run.txt
failed=0

# expect "LINE" "sorted expected words": the completions of the last word of LINE.
expect() {
    local line=$1 want=$2
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _quorvane_cli quorvane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$want" ]]; then
        echo "'$line': got '$got', want '$want'"
        failed=1
    fi
}

expect "quorvane-cli --p" "--par --plots"
expect "quorvane-cli --" "--help --keep-going --par --plots --quiet --threads --version"
expect "quorvane-cli -q --par OLD.PAR r" "rerun run.txt"
expect "quorvane-cli --par " "OLD.PAR plots standard.par"
expect "quorvane-cli --par s" "standard.par"
expect "quorvane-cli --plots " "plots"
expect "quorvane-cli " "OLD.PAR merge-summaries plots rerun run.txt standard.par"
expect "quorvane-cli --keep-going --par OLD.PAR r" "rerun run.txt"
expect "quorvane-cli --threads 4 m" "merge-summaries"
expect "quorvane-cli --threads " ""
expect "quorvane-cli rerun " "OLD.PAR plots run.txt standard.par"
expect "quorvane-cli merge-summaries " "plots"
expect "quorvane-cli run.txt " ""
expect "quorvane-cli --version " ""
# The commands of -c, from the command table: at the start and after ';'.
expect "quorvane-cli -c unfold-" "unfold-all unfold-one unfold-selected"
expect "quorvane-cli -c 'unfold-o" "'unfold-one"
expect "quorvane-cli -c 'cdte; unfold-o" "unfold-one"
expect "quorvane-cli -c 'cdte;unfold-o" "'cdte;unfold-one"
expect "quorvane-cli --par OLD.PAR -c merge" "merge-summaries"
expect "quorvane-cli -c info " ""
# The fields of set (with its '=') and print, the reserved block's options among them.
expect "quorvane-cli -c 'set replica" "replica_seed= replicas="
expect "quorvane-cli -c 'set max_iterations=9 accept_p" "accept_poor_fit="
expect "quorvane-cli -c 'set replicas=" ""
expect "quorvane-cli -c 'cdte; print kev_per" "kev_per_channel"
expect "quorvane-cli -c 'print presmooth_start_par.ki" "presmooth_start_par.kind"
# Every command of --help and every field is offered.
commands=$(quorvane-cli --help | sed -n '/^commands/,/^fields/s/^  \([a-z][a-z0-9-]*\).*/\1/p' | sort | tr '\n' ' ')
[ -n "$commands" ] || { echo "quorvane-cli --help lists no commands"; failed=1; }
expect "quorvane-cli -c " "${commands% }"
# Each field that set offers is one print takes, and none is missing.
line="quorvane-cli -c 'set "
COMP_LINE=$line COMP_POINT=${#line}
read -ra COMP_WORDS <<<"$line"
COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
_quorvane_cli quorvane-cli "" "'set"
fields=$(printf '%s\n' "${COMPREPLY[@]}" | sed "s/^'//; s/=\$//")
count=$(printf '%s\n' "$fields" | sed '/^$/d' | wc -l)
printed=$(quorvane-cli -c "print $(printf '%s ' $fields)" 2>/dev/null | wc -l)
if [ "$count" -lt 100 ] || [ "$printed" != "$count" ]; then
    echo "set offers $count fields, print prints $printed of them"
    failed=1
fi
expect "quorvane-cli -c 'set response_resolution_s" "response_resolution_sigma="
exit $failed
