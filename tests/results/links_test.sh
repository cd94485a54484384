#!/bin/sh
# tarnovelix-results reads the records and names pairs, but judges no
# readings, so the diagnosis engine is not in it; the check, which does judge
# them, is the proof that the pattern finds it.
# Neither links libpq.
# Usage: links_test.sh CHECK_PROGRAM RESULTS_PROGRAM
check=$1
results=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
diagnosis='pair_diagnosis::'

if symbols=$(nm -C "$check"); then
  echo "$symbols" | grep -q "$diagnosis" || fail "$check has no diagnosis"
else
  fail "nm $check"
fi
if symbols=$(nm -C "$results"); then
  found=$(echo "$symbols" | grep "$diagnosis" | head -3)
  [ -z "$found" ] || fail "$results holds the diagnosis: $found"
else
  fail "nm $results"
fi
# libpq is loaded when a PostgreSQL store is opened, never linked.
for program in "$check" "$results"; do
  needed=$(readelf -d "$program") || fail "readelf $program"
  echo "$needed" | grep -q 'NEEDED.*libsqlite3' || fail "$program links no SQLite: the pattern is wrong"
  echo "$needed" | grep -q 'NEEDED.*libpq' && fail "$program links libpq"
done
[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
