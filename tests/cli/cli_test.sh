#!/usr/bin/env bash
# The command lines of both programs, without a terminal: what goes to
# standard output and standard error, and the exit status.
set -u
qc=$1 sim=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs a command with no terminal at all (setsid: no controlling terminal);
# sets out, err and status.
run() {
  local o e
  o=$(mktemp) e=$(mktemp)
  setsid "$@" >"$o" 2>"$e" </dev/null
  status=$?
  out=$(cat "$o") err=$(cat "$e")
  rm -f "$o" "$e"
}

run "$sim" --help
[ "$status" -eq 0 ] || fail "--help status $status"
for option in --device --no-bios --cards --card --bar --attach --photo --fault --seed --trace --help --version; do
  [ "$(grep -cE -- "^  $option( |$)" <<<"$out")" -eq 1 ] || fail "--help has no line for $option"
done

run "$sim" --version
[ "$status" -eq 0 ] && [[ "$out" == "tarnovelix-qc-sim "* ]] || fail "--version: $status '$out'"

# A bad option or value: one line naming it on standard error, status 2,
# nothing started (no menu, no message on standard output).
bad_cases=(
  "--device zz|--device"
  "--bar 7=1|--bar"
  "--bar 9:2=D001|--bar"
  "--bar 2:2=D001|--cards"
  "--cards 0|--cards"
  "--cards 9|--cards"
  "--cards 3 --fault 4:open:L5|--cards"
  "--card 00:0b|--card"
  "--card 00:20.0|--card"
  "--card 0:00:0b.0|--card"
  "--card|--card"
  "--attach 16relay@9|--attach"
  "--fault open:L40|--fault"
  "--fault flaky:U32|--fault"
  "--seed 0x10|--seed"
  "--photo|--photo"
  "--colour|--colour"
  "--trace /nonexistent-dir/trace.log|--trace"
)
for case in "${bad_cases[@]}"; do
  args=${case%|*} named=${case#*|}
  # shellcheck disable=SC2086
  run "$sim" $args
  [ "$status" -eq 2 ] || fail "'$args': status $status"
  [ -z "$out" ] || fail "'$args': standard output '$out'"
  [ "$(wc -l <<<"$err")" -eq 1 ] || fail "'$args': not one line: '$err'"
  [[ "$err" == *"$named"* ]] || fail "'$args': line does not name $named: '$err'"
done

# A trace file that cannot be opened, its name holding a line feed: still one line.
run "$sim" --trace "$(printf '/nonexistent-dir/a\nb')"
[ "$status" -eq 2 ] && [ "$(wc -l <<<"$err")" -eq 1 ] && [[ "$err" == *"--trace"* ]] ||
  fail "trace path with a line feed: $status '$err'"

# No card: the message on standard output, status 1, the terminal untouched
# (there is none here, and none is needed for this).
run "$sim" --device none
[ "$status" -eq 1 ] && [ "$out" = "Can not find PCI-Tarnovelix card." ] && [ -z "$err" ] ||
  fail "sim without card: $status '$out' '$err'"
run "$sim" --no-bios
[ "$status" -eq 1 ] && [ "$out" = "Can not find PCI-Tarnovelix card." ] || fail "sim without BIOS: $status '$out'"

# This machine has no such card; an empty sysfs tree has no PCI at all.
if ! grep -qx 0x6666 /sys/bus/pci/devices/*/vendor 2>/dev/null; then
  run "$qc"
  [ "$status" -eq 1 ] && [ "$out" = "Can not find PCI-Tarnovelix card." ] && [ -z "$err" ] ||
    fail "host without card: $status '$out' '$err'"
fi
empty=$(mktemp -d)
TARNOVELIX_SYSFS=$empty run "$qc" --any arguments are ignored
[ "$status" -eq 1 ] && [ "$out" = "Can not find PCI-Tarnovelix card." ] || fail "host, empty sysfs: $status '$out'"
# --help and --version answer, wherever they stand, before the card is
# searched (the empty bus would end the program as above) or a terminal is
# needed; the first of them decides.
help_cases=(
  "--help|Usage: tarnovelix-qc "
  "--version|tarnovelix-qc 1."
  "extra --help|Usage: tarnovelix-qc "
  "--version --help|tarnovelix-qc 1."
)
for case in "${help_cases[@]}"; do
  args=${case%|*} expected=${case#*|}
  # shellcheck disable=SC2086
  TARNOVELIX_SYSFS=$empty run "$qc" $args
  [ "$status" -eq 0 ] && [[ "$out" == "$expected"* ]] && [ -z "$err" ] ||
    fail "host '$args': $status '$out' '$err'"
done
# --card: a bad address is one line and status 2, before the card is
# searched; a good one without a card there is the missing card.
for args in "--card 00:0b" "--card 00:0b.8" "--card"; do
  # shellcheck disable=SC2086
  TARNOVELIX_SYSFS=$empty run "$qc" $args
  [ "$status" -eq 2 ] && [ -z "$out" ] && [ "$(wc -l <<<"$err")" -eq 1 ] && [[ "$err" == *"--card"* ]] ||
    fail "host '$args': $status '$out' '$err'"
done
TARNOVELIX_SYSFS=$empty run "$qc" --card 00:0b.0 ignored
[ "$status" -eq 1 ] && [ "$out" = "Can not find PCI-Tarnovelix card." ] || fail "host --card, empty sysfs: $status '$out'"
run "$sim" --cards 2 --card 00:0c.0
[ "$status" -eq 1 ] && [ "$out" = "Can not find PCI-Tarnovelix card." ] && [ -z "$err" ] ||
  fail "sim --card past the cards: $status '$out' '$err'"
rmdir "$empty"

# A card but no terminal to show the menu on: one line, status 2.
run "$sim"
[ "$status" -eq 2 ] && [ -z "$out" ] && [ "$(wc -l <<<"$err")" -eq 1 ] || fail "no terminal: $status '$out' '$err'"

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
