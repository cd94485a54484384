// The speed figures of tarnovelix-qc-sim in real time, on a pty this runner
// owns: it types the keys, models what the terminal shows and reads the
// simulated card's trace.
//
//   qc_figures SIM_PROGRAM loopback|waiting|input|escape|startup [LSPCI]
#include "bench/figure_report.h"
#include "bench/memory_file.h"
#include "bench/qc_session.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace {

const char esc[] = "\x1b";
const int screen_wait_ms = 5000;

std::string sim_program;

void sleep_ms(int ms) { usleep(useconds_t(ms) * 1000); }

// CPU time the process has used, in microseconds: the scheduler's own count
// in nanoseconds where the kernel keeps one, else clock ticks.
double cpu_micros(pid_t pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double nanos;
    if (schedstat >> nanos)
        return nanos / 1000;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; fields >> field && n <= 15; ++n)
        if (n == 14 || n == 15)
            ticks += atof(field.c_str());
    return ticks * 1e6 / double(sysconf(_SC_CLK_TCK));
}

// The program started and at its menu, or null with a note on standard error.
std::unique_ptr<qc_session> at_menu(const std::vector<std::string> &argv, int loop_column, int loop_row)
{
    std::unique_ptr<qc_session> session(new qc_session(argv, loop_column, loop_row));
    if (!session->started() || session->wait_for_text("Choose:", screen_wait_ms) == 0) {
        fprintf(stderr, "qc_figures: %s did not show its menu\n", sim_program.c_str());
        return nullptr;
    }
    return session;
}

// Types each key apart from the next, so that an ESC stays a key of its own,
// then waits for the program's end.
void leave(qc_session &session, const std::vector<std::string> &keys)
{
    for (const std::string &key : keys) {
        session.program().type(key);
        sleep_ms(200);
    }
    session.program().wait_exit(screen_wait_ms);
}

// Microsecond times of pin 0's output word in the trace, past byte offset from.
std::vector<double> pass_starts(const std::string &trace, std::streamoff from)
{
    std::ifstream in(trace);
    in.seekg(from);
    std::string line;
    std::getline(in, line); // perhaps cut at from
    std::vector<double> starts;
    while (std::getline(in, line)) {
        char op, port[8], value[8];
        double micros;
        if (sscanf(line.c_str(), "%lf %c %7s %7s", &micros, &op, port, value) == 4 && op == 'W' &&
            strcmp(port, "D000") == 0 && strcmp(value, "0001") == 0)
            starts.push_back(micros);
    }
    return starts;
}

std::streamoff file_size(const std::string &path)
{
    std::ifstream in(path, std::ios::ate);
    return in ? std::streamoff(in.tellg()) : 0;
}

// How late this machine ends a 1 ms sleep at best (1 ns timer slack), in
// microseconds: three such sleeps a pin are the floor of the loopback pass.
double wake_latency_micros()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<double> late;
    for (int i = 0; i < 300; ++i) {
        uint64_t wake = monotonic_micros() + 1000;
        timespec until = {time_t(wake / 1000000), long(wake % 1000000) * 1000};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        late.push_back(double(monotonic_micros() - wake));
    }
    return median(late);
}

// Whole passes of the loopback test at duration 1 (six '+' from 64), against
// 32 pins of three 1 ms waits each.
std::vector<figure> loopback_pass()
{
    const double ideal_micros = 32 * 3 * 1000;
    std::vector<double> ratios;
    for (int run = 0; run < 3; ++run) {
        memory_file trace;
        std::unique_ptr<qc_session> started = at_menu({sim_program, "--trace", trace.path}, 3, 18);
        if (!started)
            return {};
        qc_session &session = *started;
        session.program().type("1");
        sleep_ms(300);
        session.program().type("++++++");
        sleep_ms(700);
        std::streamoff settled = file_size(trace.path);
        sleep_ms(3000);
        leave(session, {esc, "x", esc});
        std::vector<double> starts = pass_starts(trace.path, settled);
        for (size_t i = 1; i < starts.size(); ++i)
            ratios.push_back((starts[i] - starts[i - 1]) / ideal_micros);
    }
    double floor = 1 + 3 * wake_latency_micros() / 3000;
    char how[200];
    snprintf(how, sizeof how,
             "median of %zu passes over 3 runs (from the trace); ideal 96 ms; this machine's wake-up from a sleep alone makes %.3f",
             ratios.size(), floor);

    // Without a trace, whose line per port access is a system call of its own:
    // the mean pass from the "Loop:" count on the terminal over 8 s.
    std::unique_ptr<qc_session> untraced = at_menu({sim_program}, 3, 18);
    if (!untraced)
        return {};
    untraced->program().type("1");
    sleep_ms(300);
    untraced->program().type("++++++");
    sleep_ms(700);
    uint64_t from = monotonic_micros();
    sleep_ms(8000);
    std::vector<loop_sample> loops = untraced->loops_between(from, monotonic_micros());
    leave(*untraced, {esc, "x", esc});
    if (loops.size() < 2)
        return {};
    double mean_pass = double(loops.back().micros - loops.front().micros) / double(loops.back().loop - loops.front().loop);
    return {{"loopback pass at duration 1, x ideal", median(ratios), "", 1.03, true, how},
            {"the same pass with its trace, x the sleep floor", median(ratios) / floor, "", 1.01, true,
             "what the trace and the program add to the machine's own sleeps"},
            {"the same without a trace, x ideal", mean_pass / ideal_micros, "", 1.03, true,
             "mean over 8 s from the terminal's \"Loop:\" count (to within a frame at each end)"}};
}

// CPU time against wall time while the loopback test waits 512 ms per pin.
std::vector<figure> waiting_cpu()
{
    std::vector<double> shares;
    for (int run = 0; run < 3; ++run) {
        std::unique_ptr<qc_session> started = at_menu({sim_program}, 3, 18);
        if (!started)
            return {};
        qc_session &session = *started;
        session.program().type("1");
        sleep_ms(200);
        session.program().type("---");
        sleep_ms(1500);
        pid_t pid = session.program().pid();
        double cpu_before = cpu_micros(pid);
        uint64_t wall_before = monotonic_micros();
        sleep_ms(4000);
        double cpu = cpu_micros(pid) - cpu_before;
        double wall = double(monotonic_micros() - wall_before);
        shares.push_back(cpu / wall);
        leave(session, {esc, "x", esc});
    }
    return {{"waiting costs nothing: CPU / wall time", median(shares), "", 0.01, true,
             "loopback at duration 512; median of 3 runs of 4 s"}};
}

// The input test with the terminal attached: its steps as the terminal's
// "Loop:" count shows them, the frames it is sent, and the program's peak
// resident size.
std::vector<figure> input_test()
{
    std::vector<double> rates, frame_rates, frame_sizes;
    double peak_kilobytes = 0;
    for (int run = 0; run < 5; ++run) {
        std::unique_ptr<qc_session> started = at_menu({sim_program}, 10, 18);
        if (!started)
            return {};
        qc_session &session = *started;
        session.program().type("3");
        sleep_ms(500);
        uint64_t from = monotonic_micros();
        sleep_ms(2000);
        uint64_t to = monotonic_micros();
        leave(session, {esc, esc});

        std::vector<loop_sample> loops = session.loops_between(from, to);
        if (loops.size() >= 2)
            rates.push_back(double(loops.back().loop - loops.front().loop) * 1e6 /
                            double(loops.back().micros - loops.front().micros));
        std::vector<frame_arrival> frames = session.frames_between(from, to);
        size_t bytes = 0;
        for (const frame_arrival &f : frames)
            bytes += f.bytes;
        // From the first frame to the last, so that the edges of the interval do
        // not count a frame more or less.
        if (frames.size() >= 2)
            frame_rates.push_back(double(frames.size() - 1) * 1e6 /
                                  double(frames.back().micros - frames.front().micros));
        frame_sizes.push_back(frames.empty() ? 0 : double(bytes) / double(frames.size()));
        double kilobytes = double(session.program().usage().ru_maxrss);
        peak_kilobytes = kilobytes > peak_kilobytes ? kilobytes : peak_kilobytes;
    }
    const char *how = "median of 5 runs of 2 s";
    return {
        {"input test: steps a second", median(rates), "/s", 1e6, false,
         "median of 5 runs of 2 s; \"Loop:\" as the terminal showed it, first and last frame"},
        {"terminal: frames a second", median(frame_rates), "/s", 60, true, how},
        {"terminal: bytes a frame", median(frame_sizes), "B", 200, true, how},
        {"memory: peak resident size", peak_kilobytes / 1024, "MB", 8, true,
         "largest of the 5 input-test runs (getrusage of the ended program)"},
    };
}

// 100 KB pasted into the loopback test at its starting speed ('+' and '-' in
// turn, so that it keeps that speed and no key pauses it), then ESC a moment
// later: from writing the ESC to the test's closing prompt. A run that never
// gets there counts as the whole time waited.
figure escape_after_a_paste()
{
    std::string paste;
    while (paste.size() < 100 * 1024)
        paste += "+-";
    std::vector<double> delays;
    for (int run = 0; run < 5; ++run) {
        std::unique_ptr<qc_session> started = at_menu({sim_program}, 3, 18);
        if (!started)
            break;
        qc_session &session = *started;
        session.program().type("1");
        if (session.wait_for_text("Testing Pin:", screen_wait_ms) == 0)
            break;
        session.program().type(paste);
        sleep_ms(300);
        uint64_t typed = monotonic_micros();
        session.program().type(esc);
        uint64_t shown = session.wait_for_text("Press any key when ready", screen_wait_ms);
        delays.push_back(shown ? double(shown - typed) / 1000 : screen_wait_ms);
        leave(session, {"x", esc});
    }
    if (delays.empty())
        delays.push_back(screen_wait_ms);
    return {"ESC 0.3 s after a 100 KB paste, loopback", median(delays), "ms", 1000, true,
            "median of 5 runs, to the test's closing prompt; at its starting speed ('+' and '-' in turn)"};
}

// ESC at the menu: from writing the byte to the program's end.
std::vector<figure> lone_escape()
{
    std::vector<double> delays;
    for (int run = 0; run < 9; ++run) {
        std::unique_ptr<qc_session> started = at_menu({sim_program}, 3, 18);
        if (!started)
            return {};
        qc_session &session = *started;
        sleep_ms(100);
        uint64_t typed = monotonic_micros();
        session.program().type(esc);
        if (session.program().wait_exit(screen_wait_ms))
            delays.push_back(double(session.program().exit_micros() - typed) / 1000);
    }
    return {{"lone ESC at the menu to exit", median(delays), "ms", 30, true, "median of 9 runs"},
            escape_after_a_paste()};
}

// From exec to the whole menu on the terminal, beside lspci from exec to exit.
std::vector<figure> startup(const std::string &lspci)
{
    std::vector<double> starts, references;
    for (int run = 0; run < 15; ++run) {
        qc_session session({sim_program}, 3, 18);
        uint64_t shown = session.started() ? session.wait_for_text("Choose:", screen_wait_ms) : 0;
        if (shown == 0)
            return {};
        starts.push_back(double(shown - session.program().exec_micros()) / 1000);
        leave(session, {esc});

        if (access(lspci.c_str(), X_OK) == 0) {
            pty_session reference({lspci}, [](const char *, size_t, uint64_t) {});
            if (reference.started() && reference.wait_exit(screen_wait_ms))
                references.push_back(double(reference.exit_micros() - reference.exec_micros()) / 1000);
        }
    }
    char how[160];
    if (references.empty())
        snprintf(how, sizeof how, "median of 15 runs; no %s to compare with", lspci.c_str());
    else
        snprintf(how, sizeof how, "median of 15 runs; lspci on the same pty setup: %.2f ms, ratio to it %.2f",
                 median(references), median(starts) / median(references));
    return {{"start-up: exec to the menu", median(starts), "ms", 20, true, how}};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: qc_figures SIM_PROGRAM loopback|waiting|input|escape|startup [LSPCI]\n");
        return 2;
    }
    sim_program = argv[1];
    std::string which = argv[2];
    std::vector<figure> figures;
    if (which == "loopback") figures = loopback_pass();
    else if (which == "waiting") figures = waiting_cpu();
    else if (which == "input") figures = input_test();
    else if (which == "escape") figures = lone_escape();
    else if (which == "startup") figures = startup(argc > 3 ? argv[3] : "/usr/bin/lspci");
    else {
        fprintf(stderr, "qc_figures: unknown figure '%s'\n", which.c_str());
        return 2;
    }
    if (figures.empty())
        return 1;
    return report_figures(figures) ? 0 : 1;
}
