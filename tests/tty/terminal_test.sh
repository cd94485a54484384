#!/usr/bin/env bash
# The real terminal layer in a real terminal: console_demo runs in a detached
# tmux pane on a private server; keys go in with send-keys, the screen comes
# back with capture-pane. One case, no_terminal, runs it without any terminal.
#
#   terminal_test.sh CASE /path/to/console_demo
set -euo pipefail

case_name=$1
demo=$2
socket="tarnovelix-tty-$case_name-$$"
work=$(mktemp -d)
patience=15 # seconds to wait for any one thing to show

finish() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

fail() {
    echo "FAIL ($case_name): $*" >&2
    echo "--- pane:" >&2
    tmux -L "$socket" capture-pane -p 2>/dev/null >&2 || echo "(no pane)" >&2
    for f in "$work"/{status,stderr,modes_*}; do [[ -f $f ]] && { echo "--- $(basename "$f"):" >&2; cat "$f" >&2; }; done
    exit 1
}

pane() { tmux -L "$socket" capture-pane -p; }
# The pane with what has scrolled off its top.
pane_with_history() { tmux -L "$socket" capture-pane -p -S -; }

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
start_demo() {
    local prelude=$1
    shift
    cat >"$work/run" <<SCRIPT
$prelude
stty -g > "$work/modes_before"
"$demo" $* 2> "$work/stderr"
echo \$? > "$work/status"
stty -g > "$work/modes_after"
exec sleep 600
SCRIPT
    tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 "sh '$work/run'"
    wait_for '^console demo'
}

keys() { tmux -L "$socket" send-keys "$@"; }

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
    # Nothing of a non-ASCII character or an unknown sequence gets through.
    start_demo ""
    expect_key "[65]" A
    keys -l "é"
    keys -l $'\e[99~'
    keys -l $'\e[?1;2c'
    expect_key "[65] [122]" z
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
    [[ $(tmux -L "$socket" display -p '#{window_bell_flag}') == 0 ]] || fail "bell before any"
    expect_key "[98]" b
    deadline=$((SECONDS + patience))
    until [[ $(tmux -L "$socket" display -p '#{window_bell_flag}') == 1 ]]; do
        ((SECONDS < deadline)) || fail "the bell never rang"
        sleep 0.05
    done
    ;;
hangup)
    # With SIGHUP ignored the program learns of the hangup from the terminal.
    start_demo "trap '' HUP" ""
    tmux -L "$socket" kill-server
    expect_status 2
    grep -q "the terminal has gone" "$work/stderr" || fail "no hangup message on stderr"
    ;;
resize | resize_while_blocked)
    [[ $case_name == resize ]] && start_demo "" || start_demo "" --wait
    tmux -L "$socket" resize-window -x 60 -y 20
    wait_for '^Terminal too small: 75x20 needed, now 60x20'
    tmux -L "$socket" resize-window -x 75 -y 20
    wait_for 'col75$'
    wait_for '^console demo'
    tmux -L "$socket" resize-window -x 100 -y 30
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
    ;;
megabyte_paste)
    start_demo ""
    head -c 1048576 /dev/zero | tr '\0' a > "$work/paste"
    tmux -L "$socket" load-buffer "$work/paste"
    tmux -L "$socket" paste-buffer
    patience=120 wait_for '^values: 1048576$'
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS ($case_name)"
