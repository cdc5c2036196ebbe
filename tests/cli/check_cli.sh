#!/usr/bin/env bash
# The command line, without a display: --help, --help-all and --version print and end with
# status 0, an unknown option or an argument prints the usage on stderr and
# ends with status 2, and Qt's own options are let through.
#   check_cli.sh PROGRAM VERSION
set -uo pipefail
program=$1
version=$2
failed=0
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

matches() { # file pattern: an empty pattern asks for an empty file
    if [[ -z $2 ]]; then [[ ! -s $1 ]]; else grep -Eq "$2" "$1"; fi
}

check() { # expected-status expected-stdout-pattern expected-stderr-pattern -- args...
    local status=$1 stdout=$2 stderr=$3
    shift 4
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" >"$out" 2>"$err"
    local got=$?
    if [[ $got != "$status" ]] || ! matches "$out" "$stdout" || ! matches "$err" "$stderr"; then
        echo "FAIL: jotterbloom $*: status $got, stdout '$(head -c 200 "$out")', stderr '$(head -c 200 "$err")'"
        failed=1
    fi
}

check 0 "^jotterbloom $version\$" '' -- --version
check 0 "^jotterbloom $version\$" '' -- -v
check 0 '^Usage: .*jotterbloom' '' -- --help
check 0 '^Usage: .*jotterbloom' '' -- -h
check 2 '' "Unknown option 'bogus'" -- --bogus
check 2 '' 'Usage: .*jotterbloom' -- --bogus
check 2 '' 'Unexpected argument: notes.txt' -- notes.txt
# --help-all lists Qt's own options too, each with what it does; --help does not.
check 0 '^  --style <name> +The look' '' -- --help-all
check 0 '^  --reverse +Lays' '' -- --help-all
check 0 '^  --help-all ' '' -- --help
if env -u DISPLAY "$program" --help | grep -q -- '--style'; then
    echo "FAIL: --help lists Qt's options"
    failed=1
fi
# Qt's own options are known, so they pass to the application object.
check 0 "^jotterbloom $version\$" '' -- -platform offscreen -style fusion --version
check 0 "^jotterbloom $version\$" '' -- --platform=offscreen -reverse --version

# --add works without a display and writes the journal of the current folder;
# an empty note is refused; --help still wins.
journal=$(mktemp -d)
pushd "$journal" >/dev/null
check 0 '' '' -- --add "from the command line"
check 2 '' 'the note is empty' -- --add ''
check 0 '^Usage: .*jotterbloom' '' -- --add x --help
popd >/dev/null
grep -q "from the command line" "$journal/JotterBloom.txt" || {
    echo "FAIL: --add wrote no entry"
    failed=1
}
grep -q "^x" "$journal/JotterBloom.txt" && {
    echo "FAIL: --add with --help added its note"
    failed=1
}
rm -rf "$journal"

[[ $failed == 0 ]] && echo "1 passed, 0 failed"
exit $failed
