/*
 * Turns what a check reports into the state of its lane, and picks the lane for a scanned serial.
 * While a check runs, take_progress updates the lane line by line; at its end finish_lane weighs
 * exit status against printed verdict and replaces the earlier result. place_serial and
 * lane_for_a_new_serial return pointers into the caller's vector, good only until it is resized.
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
    // Empty lines are dropped, so back() of a list that is not empty is the last line that says
    // something.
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
    return line.rfind("tarnovelix-", 0) == 0 && colon != std::string::npos ? line.substr(colon + 2) : line;
}

// "pair 05 (L5-U26): ..." gives 5.
int pair_of(const std::string &line)
{
    if (line.rfind("pair ", 0) != 0 || line.size() < 7)
        return -1;
    char *end = nullptr;
    long pair = strtol(line.c_str() + 5, &end, 10);
    // Exactly two characters must be read as the number: "pair 05" ends at offset 7 and gives 5,
    // while "pair 5 (" ends at 6 and "pair 123" at 8, both giving -1.
    return end == line.c_str() + 7 && pair >= 0 && pair < 32 ? int(pair) : -1;
}

// The verdict the check printed last: "PASS card at ..." or "FAIL card at ...".
bool verdict_of(const std::vector<std::string> &output, lane::phase *state)
{
    if (output.empty())
        return false;
    if (output.back().rfind("PASS ", 0) == 0)
        *state = lane::phase::passed;
    else if (output.back().rfind("FAIL ", 0) == 0)
        *state = lane::phase::failed;
    else
        return false;
    return true;
}

} // namespace

std::string finish_lane(lane &lane, const check_end &end)
{
    std::vector<std::string> output = lines_of(end.output), errors = lines_of(end.errors);
    int status = WIFEXITED(end.wait_status) ? WEXITSTATUS(end.wait_status) : -1;
    lane.failing_pairs.clear();
    lane.failing_names.clear();
    lane.percent = 0;
    lane.not_kept = false;
    lane::phase verdict = lane::phase::error;
    // Status and last line must agree: 0 with PASS, 1 with FAIL; status 0 after a FAIL line is an
    // error. check_status_not_kept goes with either verdict. verdict_of has to run before the
    // comparison, since it fills verdict. A signal leaves status at -1, which never counts as
    // measured.
    bool measured = (status == 0 || status == 1 || status == check_status_not_kept) && verdict_of(output, &verdict) &&
                    (status == check_status_not_kept || (verdict == lane::phase::passed) == (status == 0));
    if (!measured) {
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
    lane.state = verdict;
    lane.summary = output.back();
    lane.not_kept = status == check_status_not_kept;
    // The map sorts by pair and emplace keeps the first line of each, so failing_pairs and
    // failing_names come out ascending and match index by index. The name is the line up to its
    // first colon.
    std::map<int, std::string> failing;  // by pair, each once
    for (const auto &line : output)
        if (pair_of(line) >= 0)
            failing.emplace(pair_of(line), line.substr(0, line.find(':')));
    for (const auto &[pair, name] : failing) {
        lane.failing_pairs.push_back(pair);
        lane.failing_names.push_back(name);
    }
    std::string warning = errors.empty() ? "" : without_program(errors.back());
    if (lane.not_kept)
        return "NOT KEPT: the run of " + lane.serial + " on " + lane.address +
               " is in neither the store nor the spool" + (warning.empty() ? "" : " (" + warning + ")");
    return warning;
}

void take_progress(lane &lane, const std::string &line)
{
    if (line.rfind("marginal ", 0) == 0) {
        std::istringstream pairs(line.substr(strlen("marginal ")));
        // Each marginal line replaces the list before it; finish_lane leaves the list alone, so it
        // outlives the check.
        lane.marginal_pairs.clear();
        for (int pair; pairs >> pair;)
            if (pair >= 0 && pair < 32)
                lane.marginal_pairs.push_back(pair);
        return;
    }
    long done = 0, total = 0;
    // A line that does not fit leaves percent as it was, and total > 0 guards the division. The
    // result is cut, not rounded: 5 of 32 gives 15.
    if (sscanf(line.c_str(), "%ld %ld", &done, &total) == 2 && total > 0 && done >= 0 && done <= total)
        lane.percent = int(done * 100 / total);
}

namespace {

// A released lane still has its last serial for display, so an empty serial alone is not the test.
bool holds_none(const lane &lane) { return lane.serial.empty() || lane.released; }

} // namespace

const lane *lane_for_a_new_serial(const std::vector<lane> &lanes)
{
    for (const auto &lane : lanes)
        if (holds_none(lane))
            return &lane;
    return nullptr;
}

serial_place place_serial(std::vector<lane> &lanes, const std::string &serial)
{
    // All held lanes are searched before a free one is considered, so a retest returns to its own
    // card even when an earlier lane is free.
    for (size_t i = 0; i < lanes.size(); ++i) {
        lane &held = lanes[i];
        if (holds_none(held) || held.serial != serial)
            continue;
        if (held.state == lane::phase::running)
            return {nullptr, serial + " is being checked now on lane " + std::to_string(i + 1) + " (" +
                                 held.address + "): scan it again when its result shows"};
        return {&held, ""};
    }
    if (const lane *free = lane_for_a_new_serial(lanes))
        return {&lanes[size_t(free - lanes.data())], ""};
    std::string keys = lanes.size() == 1 ? "F1" : "F1 to F" + std::to_string(lanes.size());
    return {nullptr, serial + " not taken: every card holds a serial. End the shift (ESC) to change cards; in a "
                              "live fixture " + keys + ", then y, frees a lane"};
}
