#!/bin/bash
# The bash completion of quorvane-cli, run as bash runs it: options, *.par files after --par,
# directories after --plots, one script file, nothing after -c.
#   completion.sh COMPLETION_FILE
set -u
file=$1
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
expect "quorvane-cli --" "--help --keep-going --par --plots --quiet --version"
expect "quorvane-cli -q --par OLD.PAR r" "run.txt"
expect "quorvane-cli --par " "OLD.PAR plots standard.par"
expect "quorvane-cli --par s" "standard.par"
expect "quorvane-cli --plots " "plots"
expect "quorvane-cli " "OLD.PAR plots run.txt standard.par"
expect "quorvane-cli --keep-going --par OLD.PAR r" "run.txt"
expect "quorvane-cli -c " ""
expect "quorvane-cli -c info " ""
expect "quorvane-cli run.txt " ""
expect "quorvane-cli --version " ""
exit $failed
