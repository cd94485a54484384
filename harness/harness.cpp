/*
 * Runs qc_main inside the test process by defining the platform's clock, terminal and exit
 * functions itself, so that time is a number and keys come from a script. run points current at
 * its own state, captures standard output and starts the program under a setjmp. A platform
 * function that must stop the program stores the end and status in the outcome and jumps back
 * there. Port accesses reach the same outcome through the trace observer. Between runs current
 * points at idle, so these functions still have a state to work on.
 */
#include "harness/harness.h"

#include <gtest/gtest.h>

#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/sim/sim_start.h"
#include "platform/sim/sim_trace.h"
#include "platform/terminal.h"

int qc_main(int argc, char *argv[]);

namespace scenario {

keys &keys::type(const std::string &text) { return at_check(0, text); }

// Events are played in the order they were added, not sorted by time: an early key added after a
// late one waits behind it.
keys &keys::at_ms(uint64_t ms, const std::string &text)
{
    for (unsigned char c : text)
        events.push_back({key_event::at_time, ms * 1000, c});
    return *this;
}

keys &keys::at_check(uint64_t checks, const std::string &text)
{
    for (unsigned char c : text)
        events.push_back({key_event::at_check, checks, c});
    return *this;
}

// Both values carry the same count, so the scan code is there as soon as the 0 before it has been
// read.
keys &keys::scan(int code, uint64_t at_check_count)
{
    value(0, at_check_count);
    return value(code, at_check_count);
}

keys &keys::value(int v, uint64_t at_check_count)
{
    events.push_back({key_event::at_check, at_check_count, v});
    return *this;
}

std::string outcome::text() const
{
    std::string all;
    for (const auto &r : screen)
        all += r + "\n";
    return all;
}

std::vector<std::string> outcome::trace() const
{
    std::vector<std::string> lines;
    for (const auto &a : accesses) {
        char line[16];
        snprintf(line, sizeof line, "%c %04X %04X", a.op, a.port, a.value);
        lines.push_back(line);
    }
    return lines;
}

namespace {

struct run_state {
    const setup *s;
    outcome *out;
    size_t next_key;
    uint64_t now;
    jmp_buf leave;
};

// Outside a run the console still works; what it does goes nowhere.
setup idle_setup;
outcome idle_outcome;
run_state idle{&idle_setup, &idle_outcome, 0, 0, {}};
run_state *current = &idle;

// The jump lands in run_program, whose setjmp must have filled leave. That of idle is never
// filled, which is why clock_sleep_until tests for idle first.
[[noreturn]] void end_run(outcome::end_kind kind, int status)
{
    current->out->end = kind;
    current->out->status = status;
    longjmp(current->leave, 1);
}

// terminal_key_waiting counts its check before asking, so a key set for check 3 is there at the
// third check.
bool arrived(const key_event &e)
{
    if (e.trigger == key_event::at_time)
        return current->now >= e.when;
    return current->out->key_checks >= e.when;
}

void record_access(const sim_access *access, void *)
{
    outcome &out = *current->out;
    // Counted also with keep_accesses off, so a long run can be measured without storing its
    // accesses.
    ++out.access_count;
    if (current->s->keep_accesses)
        out.accesses.push_back(*access);
    if (current->s->on_access)
        current->s->on_access(*access);
}

std::string read_file(const char *path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Kept apart from C++ objects: nothing here lives across the longjmp.
void run_program(int argc, char **argv)
{
    // After a jump setjmp gives 1 and the branch is skipped, which keeps the end and status that
    // end_run stored.
    if (setjmp(current->leave) == 0) {
        int status = qc_main(argc, argv);
        current->out->end = outcome::returned;
        current->out->status = status;
    }
}

// The simulated PC powered on as tarnovelix-qc-sim's options say, with no
// card found yet; the reason when the options are bad, else "".
std::string start_simulated_pc(const std::vector<std::string> &options, const std::vector<sim_device> &extra)
{
    std::vector<std::string> args{"tarnovelix-qc-sim"};
    args.insert(args.end(), options.begin(), options.end());
    // The pointers go into the strings of args, which must not change from here until sim_start
    // returns.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    char reason[512];
    if (sim_start(int(args.size()), argv.data(), reason, sizeof reason) != sim_run)
        return std::string("tarnovelix-qc-sim: ") + reason;
    for (const auto &d : extra)
        sim_card_add_device(&d);
    ports_forget_card();
    return "";
}

} // namespace

outcome run(const setup &s)
{
    outcome out{};
    run_state state{&s, &out, 0, 0, {}};
    current = &state;

    out.error_line = start_simulated_pc(s.options, s.extra_devices);
    if (!out.error_line.empty()) {
        out.end = outcome::failed;
        out.status = 2;
        // state dies with this call, so both returns put idle back first.
        current = &idle;
        return out;
    }
    sim_trace_set_observer(record_access, nullptr);
    screen_reset();

    char stdout_path[] = "/tmp/tarnovelix-scenario-XXXXXX";
    int capture = mkstemp(stdout_path);
    // Flushed before descriptor 1 is redirected, or text the test had buffered would land in the
    // capture. The flush before the restore likewise keeps the program's text in it.
    fflush(stdout);
    int saved_stdout = dup(1);
    dup2(capture, 1);

    char program[] = "tarnovelix-qc-sim";
    char *argv[] = {program, nullptr};
    run_program(1, argv);
    // What the trace holds since the last wait, as on the program's way out.
    char why[512];
    // A run that failed already keeps its own reason; otherwise a trace that cannot be written
    // turns the outcome into a failure.
    if (sim_trace_flush(why, sizeof why) != 0 && out.end != outcome::failed) {
        out.end = outcome::failed;
        out.status = 2;
        out.error_line = why;
    }

    fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    close(capture);
    out.standard_output = read_file(stdout_path);
    unlink(stdout_path);

    sim_trace_set_observer(nullptr, nullptr);
    for (int r = 1; r <= screen_rows; ++r)
        out.screen[r - 1] = std::string(screen_row(r), screen_columns);
    out.cursor_column = screen_cursor_column();
    out.cursor_row = screen_cursor_row();
    out.micros = state.now;
    current = &idle;
    return out;
}

// Leaves current alone, so between runs what follows uses idle's clock and keys.
bool power_on(const std::vector<std::string> &options, const std::vector<sim_device> &extra)
{
    std::string why = start_simulated_pc(options, extra);
    if (!why.empty())
        ADD_FAILURE() << why;
    return why.empty();
}

outcome run(const std::vector<std::string> &options, const keys &input)
{
    setup s;
    s.options = options;
    s.input = input;
    return run(s);
}

} // namespace scenario

using scenario::current;
using scenario::outcome;

// ---- the platform's clock, terminal and exits, as the harness plays them ----

void platform_start(int, char **) {}

uint64_t clock_micros(void) { return current->now; }

// Only moves the time forward; a moment already past changes nothing. The limit stops a program
// that would sleep on and on.
void clock_sleep_until(uint64_t micros)
{
    if (micros > current->now)
        current->now = micros;
    // Outside a run there is no run to end.
    if (current != &scenario::idle && current->now > current->s->max_micros)
        scenario::end_run(outcome::limit_reached, 0);
}

void clock_wait_until(uint64_t micros) { clock_sleep_until(micros); }

int terminal_key_waiting(void)
{
    outcome &out = *current->out;
    // Bounds a loop that polls for keys without sleeping, where virtual time stands still and
    // max_micros would not end it.
    if (++out.key_checks > current->s->max_key_checks)
        scenario::end_run(outcome::limit_reached, 0);
    const auto &events = current->s->input.events;
    return current->next_key < events.size() && scenario::arrived(events[current->next_key]);
}

// Needs an event left in the script, as the index is not tested here: call it after
// terminal_key_waiting has given true.
int terminal_peek_key(void)
{
    return current->s->input.events[current->next_key].value;
}

int terminal_read_key(void)
{
    const auto &events = current->s->input.events;
    // With the script used up no key can ever come, so the run ends here instead of hanging.
    if (current->next_key == events.size())
        scenario::end_run(outcome::blocked_for_key, 0);
    const scenario::key_event &e = events[current->next_key++];
    // A blocking read passes the time until its key: with now at 2000 and the key at 5000 the
    // clock moves to 5000. A key set by checks is given at once, as waiting here makes no checks.
    if (e.trigger == scenario::key_event::at_time && e.when > current->now)
        current->now = e.when;
    return e.value;
}

// The virtual clock's sleep is at once: no key can come in the meantime.
void terminal_take_keys_until(uint64_t) {}
void terminal_before_wait(uint64_t) {}

void terminal_bell(void)
{
    current->out->beeps.push_back({current->now, current->out->key_checks});
}

void platform_fail(const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Copied into the outcome before the jump, since line is gone after it.
    current->out->error_line = line;
    scenario::end_run(outcome::failed, 2);
}

void platform_interrupt(void)
{
    // 130 is the shell's status for a program ended by SIGINT: 128 + 2.
    scenario::end_run(outcome::interrupted, 130);
}

// A run ends where the harness says; run writes out the trace itself.
void platform_on_exit(void (*)(void), void (*)(void)) {}

// The harness ends a run without the program's hooks: nothing fails through
// them, and no signal reaches the scenario.
const char *platform_failure(void) { return nullptr; }
void platform_hold_ending_signals(void) {}
// 0 means no signal waits, so end_run_if_signalled only notes the passes and returns.
int platform_held_signal(void) { return 0; }
void platform_release_ending_signals(void) {}
