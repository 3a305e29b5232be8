#!/bin/sh
# The manual pages render without a warning, and quorvane-cli(1) describes every command and every
# field beyond the parameter file's own that `quorvane-cli --help` lists.
#   man_pages.sh MAN_DIR CLI
set -eu
man=$1 cli=$2
command -v groff >/dev/null || { echo "no groff: skipped"; exit 77; }
status=0
for page in "$man"/*.1; do
    warnings=$(groff -ww -z -man "$page" 2>&1)
    [ -z "$warnings" ] || { echo "$page:"; echo "$warnings"; status=1; }
done
# The command names of the help text: the first word of each indented line after "commands".
for command in $("$cli" --help | sed -n '/^commands/,/^fields/s/^  \([a-z0-9-]*\).*/\1/p'); do
    escaped=$(printf '%s' "$command" | sed 's/-/\\\\-/g')
    grep -q "^\.B[IR]* $escaped\( \|$\)" "$man/quorvane-cli.1" || {
        echo "quorvane-cli --help lists '$command', the manual page quorvane-cli(1) does not"
        status=1
    }
done
# The fields beyond the parameter file's own that --help lists: each has its entry in the page.
fields=$("$cli" --help | sed -n '/^fields beyond/,$s/^  \([a-z_0-9]*\):.*/\1/p')
[ -n "$fields" ] || { echo "quorvane-cli --help lists no fields beyond the file's own"; status=1; }
for field in $fields; do
    grep -qx "\.B $field" "$man/quorvane-cli.1" || {
        echo "quorvane-cli --help lists the field '$field', the manual page quorvane-cli(1) does not"
        status=1
    }
done
exit $status
