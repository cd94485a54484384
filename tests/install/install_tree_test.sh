#!/usr/bin/env bash
# cmake --install into a scratch prefix: every program the build makes is
# installed and runs from there, answers --help within 80 columns and
# --version, and has a manual page that renders without warnings; the
# simulator's page and bash completion cover all of its options.
set -euo pipefail
build=$1 source=$2

if ! command -v man >/dev/null; then
    echo "SKIP: man (man-db) is not installed; scripts/setup-deps installs it"
    exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# Every program the build makes is installed (and so checked below).
while IFS= read -r program; do
    [[ -x $prefix/bin/$(basename "$program") ]] || fail "$(basename "$program") is built but not installed"
done < <(find "$build" -path "$build/_CPack_Packages" -prune -o -type f -executable -name 'tarnovelix-*' \
         ! -name '*.so' -print)
for file in bin/tarnovelix-qc bin/tarnovelix-qc-sim \
            share/doc/tarnovelix-qc/copyright share/doc/tarnovelix-qc/changelog.gz \
            share/bash-completion/completions/tarnovelix-qc-sim share/bash-completion/completions/tarnovelix-qc \
            share/bash-completion/completions/tarnovelix-check share/bash-completion/completions/tarnovelix-check-sim \
            share/bash-completion/completions/tarnovelix-station share/bash-completion/completions/tarnovelix-station-sim \
            share/tarnovelix-qc/tarnovelix-check-report.schema.json; do
    [[ -f $prefix/$file ]] || fail "$file is not installed"
done
# The report's schema refers to the export's by the name it is installed under, beside it.
schemas=$prefix/share/tarnovelix-qc
cmp "$source/check/report.schema.json" "$schemas/tarnovelix-check-report.schema.json" \
    || fail "the report's schema is not installed as it is"
if [[ -x $prefix/bin/tarnovelix-results ]]; then
    cmp "$source/results/export.schema.json" "$schemas/tarnovelix-results-export.schema.json" \
        || fail "the export's schema is not installed beside the report's"
    cmp "$source/packaging/prometheus/tarnovelix.rules.yml" "$schemas/prometheus/tarnovelix.rules.yml" \
        || fail "the alerts for Prometheus are not installed"
    for named in $(grep -o '"[a-z-]*\.schema\.json#' "$schemas/tarnovelix-check-report.schema.json" | tr -d '"#' | sort -u); do
        [[ -f $schemas/$named ]] || fail "the report's schema refers to $named, not installed beside it"
    done
fi
# serve's module where the installed program looks for it: serve starts.
if [[ -x $prefix/bin/tarnovelix-results ]]; then
    [[ -f $prefix/lib/tarnovelix-qc/tarnovelix-results-serve.so ]] || fail "serve's module is not installed"
    "$prefix/bin/tarnovelix-results" --db "sqlite:$scratch/none.sqlite" serve --listen 127.0.0.1:0 \
        2>"$scratch/serve.err" &
    served=$!
    until grep -q ' serving ' "$scratch/serve.err" || ! kill -0 "$served" 2>/dev/null; do sleep 0.1; done
    kill -TERM "$served" 2>/dev/null || true
    wait "$served" || true
    grep -q ' serving ' "$scratch/serve.err" || fail "the installed serve did not start: $(cat "$scratch/serve.err")"
fi
cmp "$source/packaging/udev/60-tarnovelix.rules" "$prefix/lib/udev/rules.d/60-tarnovelix.rules" \
    || fail "the udev rule is not installed as lib/udev/rules.d/60-tarnovelix.rules"
if [[ -f $source/README.md ]]; then
    cmp "$source/README.md" "$prefix/share/doc/tarnovelix-qc/README.md" || fail "README.md is not installed"
fi

missing_card="Can not find PCI-Tarnovelix card."
sim=$prefix/bin/tarnovelix-qc-sim
help=$("$sim" --help) || fail "tarnovelix-qc-sim --help failed"
[[ $help == "Usage: tarnovelix-qc-sim "* ]] || fail "tarnovelix-qc-sim --help printed: $help"

status=0
out=$("$sim" --device none </dev/null) || status=$?
[[ $status == 1 && $out == "$missing_card" ]] \
    || fail "tarnovelix-qc-sim --device none: status $status, output '$out'"

# An empty PCI bus for the program on real cards.
mkdir -p "$scratch/sysfs/bus/pci/devices"
status=0
out=$(TARNOVELIX_SYSFS=$scratch/sysfs "$prefix/bin/tarnovelix-qc" </dev/null) || status=$?
[[ $status == 1 && $out == "$missing_card" ]] \
    || fail "tarnovelix-qc on an empty bus: status $status, output '$out'"

render() {
    MANWIDTH=80 man --warnings -E ascii -l "$1" 2>"$scratch/warnings" \
        || fail "man cannot render $1: $(cat "$scratch/warnings")"
    [[ ! -s $scratch/warnings ]] || fail "man warns about $1: $(cat "$scratch/warnings")"
}
# Without a terminal and on the empty bus: neither is needed to answer.
for program in "$prefix"/bin/*; do
    name=$(basename "$program")
    help=$(TARNOVELIX_SYSFS=$scratch/sysfs setsid -w "$program" --help </dev/null) \
        || fail "$name --help failed: $help"
    [[ $help == "Usage: $name "* ]] || fail "$name --help printed: $help"
    wide=$(awk 'length($0) > 80 { print length($0) " columns: " $0 }' <<<"$help")
    [[ -z $wide ]] || fail "$name --help has lines over 80 columns:
$wide"
    version=$(TARNOVELIX_SYSFS=$scratch/sysfs setsid -w "$program" --version </dev/null) \
        || fail "$name --version failed: $version"
    [[ $version =~ ^$name\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$name --version printed: $version"
    page=$prefix/share/man/man1/$name.1.gz
    [[ -f $page ]] || fail "$(basename "$program") has no manual page"
    render "$page" >/dev/null
done

qc_page=$(render "$prefix/share/man/man1/tarnovelix-qc.1.gz")
for text in "$missing_card" "usermod -aG tarnovelix" "groupadd --system tarnovelix" TARNOVELIX_SYSFS /dev/tty; do
    grep -qF -- "$text" <<<"$qc_page" || fail "the tarnovelix-qc page does not mention $text"
done

sim_help=$(setsid -w "$prefix/bin/tarnovelix-qc-sim" --help </dev/null)
options=$(grep -oE '^  --[a-z-]+' <<<"$sim_help" | tr -d ' ')
sim_page=$(render "$prefix/share/man/man1/tarnovelix-qc-sim.1.gz")
for option in $options; do
    grep -qE -- "^ +$option( |\$)" <<<"$sim_page" || fail "the tarnovelix-qc-sim page has no entry for $option"
done

touch "$scratch/ports.log"
# Runs the completion for the words given, the last being the one completed.
complete_words() {
    bash -c 'source "$1"; shift
             COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))
             _tarnovelix_qc_sim 2>/dev/null; echo "${COMPREPLY[*]}"' \
        complete "$prefix/share/bash-completion/completions/tarnovelix-qc-sim" tarnovelix-qc-sim "$@"
}
offered=" $(complete_words --) "
for option in $options; do
    [[ $offered == *" $option "* ]] || fail "bash completion does not offer $option: $offered"
done
expect_completion() {
    local expected=$1; shift
    local got
    got=$(complete_words "$@")
    [[ $got == "$expected" ]] || fail "completing '$*' gave '$got', expected '$expected'"
}
expect_completion "1011 0003 1121 none" --device ""
expect_completion "1011 1121" --device = 1
expect_completion "16photo@1 16photo@2 16photo@3 16photo@4" --attach 16p
expect_completion "stuck0: stuck1: open: short: driver: receiver0: receiver1: flaky: slow:" --fault ""
expect_completion "receiver0: receiver1:" --fault rec
expect_completion "$scratch/ports.log" --trace "$scratch/po"

# The check's completion, loaded as bash-completion loads it: by the name of
# the program, the simulator's through its link to the check's.
complete_check() {
    local program=$1; shift
    bash -c 'source "$1"; shift
             COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))
             _tarnovelix_check "$1" 2>/dev/null; echo "${COMPREPLY[*]}"' \
        complete "$prefix/share/bash-completion/completions/$program" "$program" "$@"
}
for program in tarnovelix-check tarnovelix-check-sim; do
    offered=" $(complete_check $program --) "
    for option in $(grep -oE '^  --[a-z-]+' <<<"$("$prefix/bin/$program" --help)" | tr -d ' '); do
        [[ $offered == *" $option "* ]] || fail "bash completion of $program does not offer $option: $offered"
    done
    got=$(complete_check $program --json "$scratch/po")
    [[ $got == "$scratch/ports.log" ]] || fail "completing '$program --json' gave '$got'"
    got=$(complete_check $program --serial "")
    [[ -z $got ]] || fail "completing '$program --serial' gave '$got'"
done
[[ $(complete_check tarnovelix-check --fa) == "" ]] || fail "tarnovelix-check completes the simulator's --fault"
[[ $(complete_check tarnovelix-check --fault "") != *stuck0:* ]] || fail "tarnovelix-check completes faults"
got=$(complete_check tarnovelix-check-sim --fault rec)
[[ $got == "receiver0: receiver1:" ]] || fail "completing 'tarnovelix-check-sim --fault rec' gave '$got'"
got=$(complete_check tarnovelix-check-sim --junit = "$scratch/po")
[[ $got == "$scratch/ports.log" ]] || fail "completing 'tarnovelix-check-sim --junit=' gave '$got'"
got=$(complete_check tarnovelix-check --db sq)
[[ $got == "sqlite:" ]] || fail "completing 'tarnovelix-check --db sq' gave '$got'"

# --card: the simulated cards that --cards puts on the bus, and on a real PC
# the family's cards that the (fake) sysfs tree lists.
got=$(complete_words --cards 3 --card "")
[[ $got == "00:0a.0 00:0b.0 00:0c.0" ]] || fail "completing '--cards 3 --card' gave '$got'"
got=$(complete_check tarnovelix-check-sim --cards=2 --card = 00:0b)
[[ $got == "00:0b.0" ]] || fail "completing 'tarnovelix-check-sim --cards=2 --card=00:0b' gave '$got'"
for device in 0000:00:0a.0:0x6666 0000:00:1f.0:0x8086 0000:03:00.0:0x6666; do
    mkdir -p "$scratch/sysfs/bus/pci/devices/${device%:*}"
    echo "${device##*:}" >"$scratch/sysfs/bus/pci/devices/${device%:*}/vendor"
done
got=$(TARNOVELIX_SYSFS=$scratch/sysfs complete_check tarnovelix-check --card "")
[[ $got == "0000:00:0a.0 0000:03:00.0" ]] || fail "completing 'tarnovelix-check --card' gave '$got'"
# The station's, as the check's: every option of --help offered, the
# simulator's only to the simulator, never --trace, which it refuses.
complete_station() {
    local program=$1; shift
    bash -c 'source "$1"; shift
             COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))
             _tarnovelix_station "$1" 2>/dev/null; echo "${COMPREPLY[*]}"' \
        complete "$prefix/share/bash-completion/completions/$program" "$program" "$@"
}
for program in tarnovelix-station tarnovelix-station-sim; do
    offered=" $(complete_station $program --) "
    for option in $(grep -oE '^  --[a-z-]+' <<<"$("$prefix/bin/$program" --help)" | tr -d ' '); do
        [[ $offered == *" $option "* ]] || fail "bash completion of $program does not offer $option: $offered"
    done
    [[ $offered != *" --trace "* ]] || fail "bash completion of $program offers --trace"
done
[[ $(complete_station tarnovelix-station --fa) == "" ]] || fail "tarnovelix-station completes the simulator's --fault"
got=$(complete_station tarnovelix-station-sim --fault rec)
[[ $got == "receiver0: receiver1:" ]] || fail "completing 'tarnovelix-station-sim --fault rec' gave '$got'"
got=$(complete_station tarnovelix-station-sim --cards 2 --card "")
[[ $got == "00:0a.0 00:0b.0" ]] || fail "completing 'tarnovelix-station-sim --cards 2 --card' gave '$got'"

# Runs the completion function of a program's completion file for the words
# given, the last being the one completed.
complete_program() {
    local program=$1 function=$2; shift 2
    bash -c 'function=$2; source "$1"; shift 2
             COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))
             "$function" 2>/dev/null; echo "${COMPREPLY[*]}"' \
        complete "$prefix/share/bash-completion/completions/$program" "$function" "$program" "$@"
}
complete_qc() { complete_program tarnovelix-qc _tarnovelix_qc "$@"; }
got=$(TARNOVELIX_SYSFS=$scratch/sysfs complete_qc --card 0000:03)
[[ $got == "0000:03:00.0" ]] || fail "completing 'tarnovelix-qc --card 0000:03' gave '$got'"
got=$(complete_qc --)
[[ $got == "--card --help --version" ]] || fail "completing 'tarnovelix-qc --' gave '$got'"

complete_results() { complete_program tarnovelix-results _tarnovelix_results "$@"; }
got=$(complete_results "")
[[ $got == "--db --help --version summary pareto history margins export report serve import sync spool" ]] \
    || fail "completing tarnovelix-results gave '$got'"
got=$(complete_results --db x export --)
[[ $got == "--csv --json --after --since --until --station --serial --pair --part --revision --lot --operator --fixture" ]] \
    || fail "completing 'tarnovelix-results export --' gave '$got'"
got=$(complete_results serve --)
[[ $got == "--listen --utc --yield-target" ]] || fail "completing 'tarnovelix-results serve --' gave '$got'"
mkdir -p "$scratch/exports/old"
touch "$scratch/exports/line.json" "$scratch/exports/notes.txt"
got=$(cd "$scratch/exports" && complete_results import "")
[[ $got == "sqlite: postgresql:// line.json old" ]] || fail "completing 'tarnovelix-results import' gave '$got'"
echo "install tree under $prefix checked"
