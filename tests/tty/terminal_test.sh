#!/usr/bin/env bash
# The real terminal layer in a real terminal: console_demo runs in a detached
# tmux pane on a private server; keys go in with send-keys, the screen comes
# back with capture-pane. One case, no_terminal, runs it without any terminal.
#
#   terminal_test.sh CASE /path/to/console_demo
#
# With DEMO_TERM set, the demo runs with that terminal type (linux, vt100:
# terminals without an alternate screen).
set -euo pipefail

case_name=$1
demo=$2
work=$(mktemp -d)
# The server's socket lies in the test's own folder; see new_pane.
socket="$work/tmux"
pane_tool="$(dirname "$0")/../e2e/tmux_pane.py"
# Seconds to wait for any one thing to show: long enough for a loaded 2-core
# machine; a wait ends as soon as the thing shows.
patience=120

finish() {
    # shellcheck disable=SC2046
    python3 "$pane_tool" end "$socket" $(cat "$work/sessions" 2>/dev/null)
    rm -rf "$work"
}
trap finish EXIT

fail() {
    echo "FAIL ($case_name): $*" >&2
    echo "--- pane:" >&2
    tmux -S "$socket" capture-pane -p 2>/dev/null >&2 || echo "(no pane)" >&2
    for f in "$work"/{status,stderr,modes_*}; do [[ -f $f ]] && { echo "--- $(basename "$f"):" >&2; cat "$f" >&2; }; done
    exit 1
}

pane() { tmux -S "$socket" capture-pane -p; }
# The pane with what has scrolled off its top.
pane_with_history() { tmux -S "$socket" capture-pane -p -S -; }

# Waits until the pane shows a line matching the extended regular expression.
wait_for() {
    local deadline=$((SECONDS + patience))
    until pane | grep -Eq -- "$1"; do
        ((SECONDS < deadline)) || fail "never showed /$1/"
        sleep 0.05
    done
}

wait_for_file() {
    local deadline=$((SECONDS + patience))
    until [[ -s $1 ]]; do
        ((SECONDS < deadline)) || fail "$1 never written"
        sleep 0.05
    done
}

# The demo in a plain sh (no job control, which would mend the terminal's
# modes itself), between two snapshots of the modes; the shell then waits so
# that the pane stays to be read.
launch_demo() {
    local prelude=$1
    shift
    cat >"$work/run" <<SCRIPT
${DEMO_TERM:+export TERM=$DEMO_TERM}
$prelude
stty -g > "$work/modes_before"
${demo_wrapper:-} "$demo" $* 2> "$work/stderr"
echo \$? > "$work/status"
stty -g > "$work/modes_after"
exec sleep 600
SCRIPT
    new_pane "${pane_width:-80}" "${pane_height:-25}"
}

# A pane running $work/run that never outlives this script: a watchdog ends
# the server and the pane's programs once this script is gone, however it
# ended.
new_pane() {
    tmux -S "$socket" -f /dev/null new-session -d -x "$1" -y "$2" "sh '$work/run'"
    python3 "$pane_tool" watch $$ "$socket" >>"$work/sessions"
}

start_demo() {
    launch_demo "$@"
    wait_for '^console demo'
}

pane_tty() { tmux -S "$socket" display -p '#{pane_tty}'; }

# Waits until the demo has read all the terminal's input.
wait_for_input_read() {
    python3 "$pane_tool" wait-until-read "$(pane_tty)" || fail "input left unread"
}

# A program refused at start: one line on stderr, status 2, the terminal's
# modes as they were and nothing drawn on it.
expect_refused_untouched() {
    expect_status 2
    expect_modes_restored
    [[ $(wc -l <"$work/stderr") == 1 ]] || fail "not one line on stderr"
    grep -qx "console_demo: $1" "$work/stderr" || fail "stderr is not: $1"
    [[ -z $(pane | tr -d ' \n') ]] || fail "something was drawn on the terminal"
}

wait_for_state() {
    local deadline=$((SECONDS + patience))
    until [[ $(awk '{print $3}' "/proc/$1/stat") == "$2" ]]; do
        ((SECONDS < deadline)) || fail "process $1 never in state $2"
        sleep 0.05
    done
}

keys() { tmux -S "$socket" send-keys "$@"; }

demo_pid() { pane | sed -n 's/^console demo  pid \([0-9]*\).*/\1/p'; }

expect_status() {
    wait_for_file "$work/status"
    [[ $(cat "$work/status") == "$1" ]] || fail "exit status $(cat "$work/status"), expected $1"
}

expect_modes_restored() {
    wait_for_file "$work/modes_after"
    cmp -s "$work/modes_before" "$work/modes_after" || fail "terminal modes differ after the program"
}

# Sends the keys, then waits until the newest key events read are these.
expect_key() {
    local shown=$1
    shift
    keys "$@"
    wait_for "^keys:.*$(sed 's/[][]/\\&/g' <<<"$shown") *$"
}

case $case_name in
no_terminal)
    status=0
    setsid -w "$demo" </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
    [[ $status == 2 ]] || fail "exit status $status, expected 2"
    grep -qx "console_demo: no terminal to show the menu on: /dev/tty: .*" "$work/stderr" ||
        fail "no one-line reason on stderr"
    [[ $(wc -l <"$work/stderr") == 1 ]] || fail "more than one line on stderr"
    ;;
cursor_and_function_keys)
    start_demo ""
    expect_key "[0 72]" Up
    expect_key "[0 80]" Down
    expect_key "[0 75]" Left
    expect_key "[0 77]" Right
    expect_key "[0 71]" Home
    expect_key "[0 79]" End
    expect_key "[0 73]" PPage
    expect_key "[0 81]" NPage
    expect_key "[0 83]" DC
    expect_key "[0 59]" F1
    expect_key "[0 68]" F10
    expect_key "[0 134]" F12
    expect_key "[13]" Enter
    expect_key "[8]" BSpace
    expect_key "[9]" Tab
    expect_key "[65]" A
    ;;
bad_input)
    # Nothing of an unknown sequence gets through.
    start_demo ""
    expect_key "[65]" A
    keys -l $'\e[99~'
    keys -l $'\e[?1;2c'
    expect_key "[65] [122]" z
    ;;
keys_outside_ascii)
    # One key each, read as the locale says: code page 437's value or FEh.
    start_demo "export LC_ALL=C.UTF-8"
    expect_key "[130]" -l "é"
    expect_key "[130] [225] [254]" -l "ß€"
    expect_key "[130] [225] [254] [27] [130]" -l $'\eé'
    ;;
keys_outside_ascii_in_the_c_locale)
    # No character set beyond ASCII: each byte is an unknown character.
    start_demo "export LC_ALL=C"
    expect_key "[254] [254]" -l "é"
    ;;
escape_then_key)
    # Within the ESC wait: Alt where the PC keyboard has the combination,
    # otherwise ESC and then the key.
    start_demo "" --wait
    expect_key "[27] [32]" Escape Space
    expect_key "[27] [32] [27] [33]" Escape !
    expect_key "[27] [33] [0 130]" Escape -
    expect_key "[0 130] [0 53]" Escape /
    ;;
alt_keys)
    start_demo ""
    expect_key "[0 49]" M-n
    expect_key "[0 45]" M-x
    expect_key "[0 120]" M-1
    ;;
lone_escape | lone_escape_while_blocked)
    [[ $case_name == lone_escape ]] && start_demo "" || start_demo "" --wait
    expect_key "[27]" Escape
    # Well after the ESC (but far sooner than curses' usual second): two keys.
    keys Escape
    wait_for '\[27\] *$'
    sleep 0.3
    expect_key "[27] [27] [120]" x
    # Straight after it: Alt.
    expect_key "[27] [120] [0 45]" Escape x
    ;;
ctrl_c_while_polling)
    start_demo ""
    keys C-c
    expect_status 130
    expect_modes_restored
    ;;
ctrl_c_while_blocked)
    start_demo "" --wait
    expect_key "[3]" C-c
    keys q
    expect_status 0
    ;;
signal_*)
    # No core file from SIGQUIT or SIGSEGV: only the exit status matters.
    start_demo "ulimit -c 0"
    name=${case_name#signal_}
    pid=$(demo_pid)
    [[ -n $pid ]] || fail "no pid on screen"
    kill -"$name" "$pid"
    expect_status $((128 + $(kill -l "$name")))
    expect_modes_restored
    ;;
bell)
    start_demo "" --wait
    [[ $(tmux -S "$socket" display -p '#{window_bell_flag}') == 0 ]] || fail "bell before any"
    expect_key "[98]" b
    deadline=$((SECONDS + patience))
    until [[ $(tmux -S "$socket" display -p '#{window_bell_flag}') == 1 ]]; do
        ((SECONDS < deadline)) || fail "the bell never rang"
        sleep 0.05
    done
    ;;
hangup | hangup_by_the_kernel)
    # With SIGHUP ignored the program learns of the hangup from the terminal,
    # whose reads give 0 once the kernel has hung it up. tmux, killed, sends
    # the pane's programs SIGHUP and SIGCONT as well; vhangup(2) called by
    # another process of the pane sends them nothing. The key and the resize
    # before it leave EAGAIN in errno from the program's last failed read.
    if [[ $case_name == hangup ]]; then
        start_demo "trap '' HUP" ""
        tmux -S "$socket" kill-server
    else
        start_demo "trap '' HUP
(until [ -e '$work/hang_up' ]; do sleep 0.05; done
 exec python3 -c 'import ctypes, sys; sys.exit(ctypes.CDLL(None).vhangup())') &" --wait
        expect_key "[97]" a
        # Written from outside: only the redraw after the resize takes it away.
        printf '\033[12;1Hscribbled' >"$(pane_tty)"
        wait_for '^scribbled'
        tmux -S "$socket" resize-window -x 90 -y 30
        deadline=$((SECONDS + patience))
        while pane | grep -q '^scribbled'; do
            ((SECONDS < deadline)) || fail "not drawn again after the resize"
            sleep 0.05
        done
        wait_for_state "$(demo_pid)" S
        touch "$work/hang_up"
    fi
    expect_status 2
    grep -q "the terminal has gone" "$work/stderr" || fail "no hangup message on stderr"
    ;;
resize | resize_while_blocked)
    [[ $case_name == resize ]] && start_demo "" || start_demo "" --wait
    tmux -S "$socket" resize-window -x 60 -y 20
    wait_for '^Terminal too small: 75x20 needed, now 60x20'
    tmux -S "$socket" resize-window -x 75 -y 20
    wait_for 'col75$'
    wait_for '^console demo'
    tmux -S "$socket" resize-window -x 100 -y 30
    wait_for '^bottom row'
    [[ $(pane | sed -n 25p) == "bottom row" ]] || fail "screen not at the top left"
    ;;
screen_left_after_normal_end)
    start_demo ""
    expect_key "[104]" h
    keys q
    expect_status 0
    expect_modes_restored
    pane_with_history | grep -q '^console demo' || fail "screen gone after the program ended"
    pane_with_history | grep -q '^keys: \[104\] \[113\]' || fail "last keys gone after the program ended"
    pane_with_history | grep -qxF '[ !"#$%&'"'"'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNO]' ||
        fail "a printable character not shown as itself"
    pane_with_history | grep -qxF '[PQRSTUVWXYZ[\]^_`abcdefghijklmnopqrstuvwxyz{|}~]' ||
        fail "a printable character not shown as itself"
    ;;
megabyte_paste)
    # Read through at once; beyond the 15 keys that wait, the keys are lost,
    # and a key typed after the paste is read as soon as it comes.
    start_demo "" --wait
    head -c 1048576 /dev/zero | tr '\0' a > "$work/paste"
    tmux -S "$socket" load-buffer "$work/paste"
    tmux -S "$socket" paste-buffer
    wait_for '^keys:.*\[97\] *$'
    wait_for_input_read
    expect_key "[97] [122]" z
    values=$(pane | sed -n 's/^values: //p')
    ((values < 1048576)) || fail "every key of the paste was kept"
    ;;
dumb_terminal | terminal_type_*)
    # The terminal type given, and the one reason it is refused.
    declare -A setting=(
        [dumb_terminal]="export TERM=dumb"
        [terminal_type_unset]="unset TERM"
        [terminal_type_empty]="export TERM="
        [terminal_type_unknown]="export TERM=no-such-terminal")
    declare -A reason=(
        [dumb_terminal]="terminal type 'dumb' cannot move its cursor"
        [terminal_type_unset]="TERM is not set"
        [terminal_type_empty]="TERM is not set"
        [terminal_type_unknown]="terminal type 'no-such-terminal' is unknown")
    [[ -n ${setting[$case_name]:-} ]] || { echo "unknown case $case_name" >&2; exit 2; }
    launch_demo "${setting[$case_name]}"
    expect_refused_untouched "cannot use the terminal: ${reason[$case_name]}"
    ;;
too_few_file_descriptors)
    demo_wrapper="prlimit --nofile=6 --" launch_demo ""
    expect_refused_untouched "cannot read the description of terminal type '.*': Too many open files"
    ;;
exported_size_ignored)
    # The terminal's own size, not COLUMNS and LINES, decides.
    start_demo "export COLUMNS=20 LINES=10"
    pane | grep -qi small && fail "a notice for the exported size"
    keys q
    expect_status 0
    # A server of its own: the first may still be going away.
    # shellcheck disable=SC2046
    python3 "$pane_tool" end "$socket" $(cat "$work/sessions")
    socket="$socket-small"
    rm -f "$work/status"
    pane_width=60 pane_height=20 launch_demo "export COLUMNS=200 LINES=100"
    wait_for '^Terminal too small: 75x20 needed, now 60x20'
    ;;
notice_too_wide_under_valgrind)
    # Where the notice does not fit it is left out: ncurses would read out of
    # bounds drawing it.
    demo_wrapper="valgrind -q --error-exitcode=99" start_demo ""
    tmux -S "$socket" resize-window -x 1 -y 5
    sleep 1
    tmux -S "$socket" resize-window -x 30 -y 10
    deadline=$((SECONDS + patience))
    while pane | grep -q .; do
        ((SECONDS < deadline)) || fail "the screen was not left blank"
        sleep 0.05
    done
    tmux -S "$socket" resize-window -x 80 -y 25
    wait_for '^console demo'
    keys q
    expect_status 0
    ;;
stop_and_continue)
    # SIGSTOP cannot be caught: the shell may meanwhile have set the modes
    # back and written on the screen. After SIGCONT both are the program's.
    start_demo "" --wait
    pid=$(demo_pid)
    tty=$(pane_tty)
    modes_of_program=$(stty -g <"$tty")
    kill -STOP "$pid"
    wait_for_state "$pid" T
    stty sane <"$tty"
    printf '\033[1;1HJUNK JUNK\r\n' >"$tty"
    wait_for '^JUNK JUNK'
    kill -CONT "$pid"
    wait_for '^console demo'
    [[ $(stty -g <"$tty") == "$modes_of_program" ]] || fail "the program's modes not set again"
    expect_key "[120]" x
    keys q
    expect_status 0
    expect_modes_restored
    ;;
suspend_and_resume)
    # kill -TSTP under a shell's job control: the terminal is given back
    # while the program is stopped, and taken again by fg.
    cat >"$work/run" <<SCRIPT
${DEMO_TERM:+export TERM=$DEMO_TERM}
set -m
stty -g > "$work/modes_before"
"$demo" --wait 2> "$work/stderr"
echo \$? > "$work/status_stopped"
stty -g > "$work/modes_stopped"
read -r go < "$work/go"
fg
echo \$? > "$work/status"
stty -g > "$work/modes_after"
exec sleep 600
SCRIPT
    mkfifo "$work/go"
    new_pane 80 25
    wait_for '^console demo'
    pid=$(demo_pid)
    kill -TSTP "$pid"
    wait_for_file "$work/modes_stopped"
    [[ $(cat "$work/status_stopped") == 148 ]] || fail "not stopped by SIGTSTP"
    cmp -s "$work/modes_before" "$work/modes_stopped" || fail "terminal modes not restored while stopped"
    pane | grep -q '^console demo' && fail "the screen stayed while stopped"
    [[ -z ${DEMO_TERM:-} && $(tmux -S "$socket" display -p '#{alternate_on}') != 0 ]] &&
        fail "still on the alternate screen while stopped"
    echo go >"$work/go"
    wait_for '^console demo'
    expect_key "[120]" x
    keys q
    expect_status 0
    expect_modes_restored
    ;;
stop_ignored)
    # SIGTSTP ignored by the shell that starts it, under job control (so that
    # the kernel would stop it): kill -TSTP changes nothing, and the program
    # goes on reading keys on its screen.
    cat >"$work/run" <<SCRIPT
${DEMO_TERM:+export TERM=$DEMO_TERM}
set -m
trap '' TSTP
stty -g > "$work/modes_before"
"$demo" --wait 2> "$work/stderr"
echo \$? > "$work/status"
stty -g > "$work/modes_after"
exec sleep 600
SCRIPT
    new_pane 80 25
    wait_for '^console demo'
    pid=$(demo_pid)
    ignored=$((16#$(awk '/^SigIgn/ {print $2}' "/proc/$pid/status")))
    ((ignored >> ($(kill -l TSTP) - 1) & 1)) || fail "SIGTSTP not ignored"
    kill -TSTP "$pid"
    expect_key "[120]" x
    [[ $(awk '{print $3}' "/proc/$pid/stat") != T ]] || fail "stopped by an ignored SIGTSTP"
    [[ -e $work/status ]] && fail "the shell saw the program stop or end"
    [[ -z ${DEMO_TERM:-} && $(tmux -S "$socket" display -p '#{alternate_on}') != 1 ]] &&
        fail "the screen was given up"
    keys q
    expect_status 0
    expect_modes_restored
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS ($case_name)"
