/*
 * Turns what a check writes into the state of its lane: progress lines become a percentage, and
 * the exit status with the captured text becomes a verdict or an error. The two searches over the
 * lanes decide where a serial goes and whether it is already being checked. Nothing is kept here
 * between calls.
 */
#include "station/lane.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <map>
#include <sstream>

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// A line of the check's standard error without the program's name before
// it, which every line of it has.
std::string without_program(const std::string &line)
{
    size_t colon = line.find(": ");
    // "tarnovelix-check: no card" gives "no card"; a line with another start is kept whole.
    return line.rfind("tarnovelix-", 0) == 0 && colon != std::string::npos ? line.substr(colon + 2) : line;
}

// "pair 05 (L5-U26): ..." gives 5.
int pair_of(const std::string &line)
{
    if (line.rfind("pair ", 0) != 0 || line.size() < 7)
        return -1;
    char *end = nullptr;
    long pair = strtol(line.c_str() + 5, &end, 10);
    // The number must end at the seventh character and be below 32: "pair 5 (" and "pair 123" both
    // give -1.
    return end == line.c_str() + 7 && pair >= 0 && pair < 32 ? int(pair) : -1;
}

} // namespace

std::string finish_lane(lane &lane, const check_end &end)
{
    std::vector<std::string> output = lines_of(end.output), errors = lines_of(end.errors);
    int status = WIFEXITED(end.wait_status) ? WEXITSTATUS(end.wait_status) : -1;
    lane.failing_pairs.clear();
    lane.failing_names.clear();
    lane.percent = 0;
    // Status 0 or 1 counts as a verdict only with a line of output to show for it; a silent exit 0
    // is an error.
    bool verdict = (status == 0 || status == 1) && !output.empty();
    if (!verdict) {
        lane.state = lane::phase::error;
        if (WIFSIGNALED(end.wait_status))
            lane.summary = std::string("the check ended at signal ") + sigabbrev_np(WTERMSIG(end.wait_status));
        else if (!errors.empty())
            lane.summary = without_program(errors.back());
        else if (!output.empty())  // no card: the check's line is on standard output
            lane.summary = output.back();
        else
            lane.summary = "the check ended with status " + std::to_string(status) + " and no verdict";
        return "";
    }
    lane.state = status == 0 ? lane::phase::passed : lane::phase::failed;
    lane.summary = output.back();
    // The map puts the pairs in order, and emplace keeps the first line of a pair that is reported
    // again.
    std::map<int, std::string> failing;  // by pair, each once
    for (const auto &line : output)
        if (pair_of(line) >= 0)
            failing.emplace(pair_of(line), line.substr(0, line.find(':')));
    for (const auto &[pair, name] : failing) {
        lane.failing_pairs.push_back(pair);
        lane.failing_names.push_back(name);
    }
    return errors.empty() ? "" : without_program(errors.back());
}

void take_progress(lane &lane, const std::string &line)
{
    // "3 8" gives 37, rounded down. A line that does not parse or is out of range leaves the
    // percentage as it was.
    long done = 0, total = 0;
    if (sscanf(line.c_str(), "%ld %ld", &done, &total) == 2 && total > 0 && done >= 0 && done <= total)
        lane.percent = int(done * 100 / total);
}

lane *next_waiting_lane(std::vector<lane> &lanes)
{
    // A lane that shows a result counts as free, so its card can be taken again before a later one
    // that has had no serial.
    for (auto &lane : lanes)
        if (lane.state != lane::phase::running)
            return &lane;
    return nullptr;
}

const lane *lane_checking(const std::vector<lane> &lanes, const std::string &serial)
{
    for (const auto &lane : lanes)
        if (lane.state == lane::phase::running && lane.serial == serial)
            return &lane;
    return nullptr;
}
