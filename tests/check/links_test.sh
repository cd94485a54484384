#!/bin/sh
# The check shows no screen, so neither of its programs loads the terminal's
# libraries; the QC program, which does show one, is the proof that the
# pattern finds them.
# Usage: links_test.sh QC_PROGRAM CHECK_PROGRAM...
qc=$1
shift
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
terminal_libraries='lib(ncurses|tinfo)'

if libraries=$(ldd "$qc"); then
  echo "$libraries" | grep -Eq "$terminal_libraries" || fail "$qc shows no terminal library"
else
  fail "ldd $qc"
fi
for program in "$@"; do
  if libraries=$(ldd "$program"); then
    found=$(echo "$libraries" | grep -E "$terminal_libraries")
    [ -z "$found" ] || fail "$program loads $found"
  else
    fail "ldd $program"
  fi
done
[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
