#!/bin/bash
# scripts/mutate on a tiny project of its own: one mutation of each outcome,
# the table it prints, its status, and its clones gone afterwards, also when
# it is stopped in the middle.
set -u
mutate=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

project=$work/project
mkdir -p "$project/scripts"
cp "$mutate" "$project/scripts/mutate"
cat > "$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(adder C)
enable_testing()
add_executable(adder adder.c)
add_test(NAME sum COMMAND adder)
set_tests_properties(sum PROPERTIES PASS_REGULAR_EXPRESSION "^5\n")
# Fails once after the adder leaves a flake behind, as a loaded machine makes
# a test fail now and then.
add_test(NAME flaky COMMAND sh -c "if [ -e \"$FLAKE\" ]; then rm \"$FLAKE\"; exit 1; fi")
set_tests_properties(flaky PROPERTIES DEPENDS sum)
CMAKE
cat > "$project/adder.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
static int add(int a, int b) { return a + b; }
static int untested(void) { return 1; }
int main(int argc, char **argv) {
    (void)argv;
    printf("%d\n", argc > 5 ? untested() : add(2, 3));
    return 0;
}
C
cat > "$project/scripts/mutations" <<'LIST'
# a list of each outcome
file: adder.c
from: return a + b;
to: return a - b;
sees: a wrong sum

file: adder.c
from: return 1;
to: return 2;
sees: an untested answer

file: adder.c
from: return a * b;
to: return a / b;
sees: code that is no longer there

file: adder.c
from: #include
to: #include <string.h>
sees: text found more than once

file: adder.c
from: return a + b;
to: return a + ;
sees: a slip the compiler sees

file: adder.c
from: static int add(int a, int b) {
to: static int add(int a, int b) { fclose(fopen(getenv("MUTATE_TEST_MARK"), "w")); for (;;) pause();
sees: a hanging test

file: adder.c
from: int main(int argc, char **argv) {
to: int main(int argc, char **argv) { fclose(fopen(getenv("FLAKE"), "w"));
sees: a flake left for another test
LIST
git -C "$project" init -q
git -C "$project" add -A
git -C "$project" -c user.name=test -c user.email=test@localhost commit -qm project

clones=$work/tmp
mkdir -p "$clones"
export MUTATE_TEST_MARK=$work/hanging FLAKE=$work/flake
TMPDIR=$clones "$project/scripts/mutate" -j 2 --build-jobs 2 --timeout 2 >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "status $status, expected 0"
for row in "1  caught        adder.c: a wrong sum" \
           "2  survived      adder.c: an untested answer" \
           "3  stale         adder.c: code that is no longer there" \
           "4  stale         adder.c: text found more than once" \
           "5  did not build adder.c: a slip the compiler sees" \
           "6  caught        adder.c: a hanging test" \
           "7  survived      adder.c: a flake left for another test" \
           "text found 0 times" "text found 3 times" "timed out after 2s" \
           "failed once, then passed when run again: flaky" \
           "caught         2" "survived       2" "stale          2" "did not build  1"; do
    grep -qF -- "$row" "$work/out" || fail "no line with '$row'"
done
# Numbers move as entries are added: what each progress line judged is named too.
for row in "mutate: 1 adder.c (a wrong sum): caught sum" "mutate: 2 adder.c (an untested answer): survived"; do
    grep -qF -- "$row" "$work/err" || fail "no progress line with '$row'"
done
[ -z "$(ls -A "$clones")" ] || fail "clones left behind: $(ls "$clones")"
git -C "$project" diff --quiet || fail "the project itself was changed"

# A dry run builds nothing and tells the stale entries from the rest.
TMPDIR=$clones "$project/scripts/mutate" --dry-run --timeout 2 >"$work/dry" 2>&1 || fail "a dry run failed: $(cat "$work/dry")"
for row in "1  would run     adder.c: a wrong sum" "3  stale         adder.c: code that is no longer there" \
           "stale          2" "would run      5"; do
    grep -qF -- "$row" "$work/dry" || fail "no line with '$row' in the dry run"
done
[ -z "$(ls -A "$clones")" ] || fail "a dry run made clones: $(ls "$clones")"

# Stopped while the hanging mutation's test waits: status 130, the test
# ended, and nothing left behind.
rm -f "$MUTATE_TEST_MARK"
TMPDIR=$clones "$project/scripts/mutate" --timeout 300 "a hanging" >"$work/out2" 2>"$work/err2" &
script=$!
for _ in $(seq 600); do
    [ -e "$MUTATE_TEST_MARK" ] && break
    kill -0 "$script" 2>/dev/null || break
    sleep 0.1
done
[ -e "$MUTATE_TEST_MARK" ] || fail "the hanging mutation's test never ran: $(cat "$work/err2")"
kill -TERM "$script"
wait "$script"
status=$?
[ "$status" -eq 130 ] || fail "status $status after SIGTERM, expected 130"
# What was judged is still shown, and the mutation whose suite the stop
# ended is not counted as caught.
for row in "6  not judged    adder.c: a hanging test" "not judged     1" "caught         0"; do
    grep -qF -- "$row" "$work/out2" || fail "no line with '$row' after SIGTERM"
done
grep -qF "(a hanging test): caught" "$work/err2" && fail "the stop counted as the hanging mutation's catch"
[ -z "$(ls -A "$clones")" ] || fail "clones left behind after SIGTERM: $(ls "$clones")"
pgrep -f "$clones" >/dev/null && fail "a process of the clones outlived the script"

if [ "$failures" -ne 0 ]; then
    echo "--- output"; cat "$work/out"; echo "--- errors"; cat "$work/err"
    exit 1
fi
echo "all outcomes as expected"
