// The station's figures in real time, on a pty this runner owns: four cards
// checked at once against one card's check, end to end, in one run; and the
// CPU that the station takes while it waits for a serial.
//
//   station_figures STATION_SIM CHECK_SIM
#include "bench/figure_report.h"
#include "bench/qc_session.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

const int screen_wait_ms = 60000;
const int rounds = 5;

std::string station_program, check_program, store;

void sleep_ms(int ms) { usleep(useconds_t(ms) * 1000); }

// CPU time the process has used, in microseconds, from the scheduler's count.
double cpu_micros(pid_t pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double nanos = 0;
    schedstat >> nanos;
    return nanos / 1000;
}

// The station on four simulated cards, signed in; null with a note when it
// does not get there.
std::unique_ptr<qc_session> signed_in()
{
    std::unique_ptr<qc_session> session(new qc_session(
        {station_program, "--cards", "4", "--station", "bench", "--db", "sqlite:" + store}, 1, 1));
    if (!session->started() || session->wait_for_text("Operator's name:", screen_wait_ms) == 0)
        return nullptr;
    // The name, then the second Enter that confirms it.
    session->program().type("Bench\r");
    if (session->wait_for_text("press Enter again", screen_wait_ms) == 0)
        return nullptr;
    session->program().type("\r");
    if (session->wait_for_text("operator Bench", screen_wait_ms) == 0)
        return nullptr;
    return session;
}

void end_shift(qc_session &session)
{
    session.program().type("\x1b");
    sleep_ms(200);
    session.program().type("y");
    session.program().wait_exit(screen_wait_ms);
}

// One card's check, as a script runs it, from exec to its end.
double one_check_ms(int run)
{
    pty_session check({check_program, "--serial", "ONE-" + std::to_string(run), "--operator", "Bench", "--station",
                       "bench-one", "--db", "sqlite:" + store},
                      [](const char *, size_t, uint64_t) {});
    if (!check.started() || !check.wait_exit(screen_wait_ms)) {
        fprintf(stderr, "station_figures: %s did not end\n", check_program.c_str());
        return -1;
    }
    return double(check.exit_micros() - check.exec_micros()) / 1000;
}

std::vector<figure> four_at_once()
{
    std::unique_ptr<qc_session> session = signed_in();
    if (!session) {
        fprintf(stderr, "station_figures: %s did not sign in\n", station_program.c_str());
        return {};
    }
    std::vector<double> ones, fours;
    for (int round = 1; round <= rounds; ++round) {
        double one = one_check_ms(round);
        if (one < 0)
            return {};
        ones.push_back(one);
        // Four serials in one burst, as a scanner types them: new cards in
        // the first round, each on a lane of its own, then retests of the
        // same cards on their lanes. Done when the foot counts them, which
        // it does once the last has ended.
        std::string serials;
        for (int card = 1; card <= 4; ++card)
            serials += "CARD-" + std::to_string(card) + "\r";
        const std::string counted =
            round == 1 ? "4 cards," : std::to_string(4 * (round - 1)) + " retests";
        uint64_t typed = monotonic_micros();
        session->program().type(serials);
        uint64_t shown = session->wait_for_text(counted, screen_wait_ms);
        if (shown == 0) {
            fprintf(stderr, "station_figures: round %d: the foot never said \"%s\"\n", round, counted.c_str());
            return {};
        }
        fours.push_back(double(shown - typed) / 1000);
    }
    end_shift(*session);
    char how[200];
    snprintf(how, sizeof how, "median of %d rounds: four cards %.1f ms (serials typed to the foot's count), "
             "one check %.1f ms (exec to exit)", rounds, median(fours), median(ones));
    return {{"four cards at once / one card's check", median(fours) / median(ones), "", 1.3, true, how}};
}

std::vector<figure> waiting_cpu()
{
    std::vector<double> shares;
    for (int run = 0; run < 3; ++run) {
        std::unique_ptr<qc_session> session = signed_in();
        if (!session) {
            fprintf(stderr, "station_figures: %s did not sign in\n", station_program.c_str());
            return {};
        }
        sleep_ms(500);
        pid_t pid = session->program().pid();
        double cpu_before = cpu_micros(pid);
        uint64_t wall_before = monotonic_micros();
        sleep_ms(4000);
        shares.push_back((cpu_micros(pid) - cpu_before) / double(monotonic_micros() - wall_before));
        end_shift(*session);
    }
    return {{"waiting for a serial: CPU / wall time", median(shares), "", 0.01, true, "median of 3 runs of 4 s"}};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: station_figures STATION_SIM CHECK_SIM\n");
        return 2;
    }
    station_program = argv[1];
    check_program = argv[2];
    char folder[] = "/tmp/tarnovelix-station-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 2;
    store = std::string(folder) + "/records.sqlite";
    // The spool too is the bench's own, not the user's.
    setenv("XDG_DATA_HOME", folder, 1);
    unsetenv("TARNOVELIX_DB");
    std::vector<figure> figures = four_at_once();
    std::vector<figure> idle = waiting_cpu();
    figures.insert(figures.end(), idle.begin(), idle.end());
    std::filesystem::remove_all(folder);
    if (figures.size() != 2)
        return 1;
    return report_figures(figures) ? 0 : 1;
}
