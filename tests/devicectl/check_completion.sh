#!/usr/bin/env bash
# check_completion.sh COMPLETION_SCRIPT DEVICECTL: the bash completion offers the subcommands, the
# catalogue's command names, each one's options and inputs, the subcommands' options.
set -euo pipefail
# shellcheck source=/dev/null
source "$1"
PATH="$(dirname "$2"):$PATH"

offers() { # offers WANTED WORD...
    local wanted=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _devicectl
    if ! printf '%s\n' "${COMPREPLY[@]}" | grep -qx -- "$wanted"; then
        echo "completing '$*' offers no '$wanted': ${COMPREPLY[*]}" >&2
        exit 1
    fi
}

offers list devicectl ""
offers listen devicectl li
offers run devicectl ""
offers device.info devicectl ""
offers person.create devicectl person.cr
offers --ip devicectl person.create --
offers name= devicectl person.create --ip 127.0.0.1 na
offers --callbacks devicectl listen --c
offers --junit devicectl run file.yaml --j
offers --names devicectl list --
echo "completion ok"
