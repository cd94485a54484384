#!/usr/bin/env bash
# Every manual page in packaging/man, as mandoc and groff check it and as a
# reader sees it at MANWIDTH=80: no lint, not even of style; no rendered
# line, examples included, over 80 columns; no option name, and nothing in
# the synopsis, broken across lines with a hyphen.
set -uo pipefail
source=$1

for tool in mandoc groff man; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed; scripts/setup-deps installs it"
        exit 77
    fi
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

pages=("$source"/packaging/man/*.[1-9])
[[ -f ${pages[0]} ]] || { echo "FAIL: no manual pages in $source/packaging/man"; exit 1; }
for page in "${pages[@]}"; do
    name=$(basename "$page")
    lint=$(mandoc -Tlint -W all "$page" 2>&1) && [[ -z $lint ]] || fail "$name: mandoc -Tlint -W all: $lint"
    lint=$(groff -man -ww -z "$page" 2>&1) && [[ -z $lint ]] || fail "$name: groff -man -ww -z: $lint"

    rendered=$(MANWIDTH=80 man -E ascii -l "$page" 2>&1) || fail "$name: man cannot render it: $rendered"
    wide=$(awk 'length($0) > 80 { print length($0) " columns: " $0 }' <<<"$rendered")
    [[ -z $wide ]] || fail "$name: rendered lines over 80 columns at MANWIDTH=80:
$wide"
    broken=$(grep -E -- '(^|[[:space:][(])-[-[:alnum:]]*[[:alnum:]]-$' <<<"$rendered")
    [[ -z $broken ]] || fail "$name: option names broken with a hyphen:
$broken"
    broken=$(awk '/^[A-Z]/ { section = $0 } section == "SYNOPSIS" && /-$/' <<<"$rendered")
    [[ -z $broken ]] || fail "$name: synopsis broken with a hyphen:
$broken"
done

[[ $failures == 0 ]] && echo "${#pages[@]} manual pages checked"
exit $((failures > 0))
