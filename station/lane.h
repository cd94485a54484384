// What the station knows of each card and of the shift: the model that the
// screen draws. It knows nothing of the terminal or of processes.
#pragma once

#include <string>
#include <vector>

// One card's lane: the card, the serial it checks or checked last, and how
// that check goes or went. A result stays until the card's next serial.
struct lane {
    enum class phase { waiting, running, passed, failed, error };

    std::string address;             // "0000:00:0a.0"
    phase state = phase::waiting;
    std::string serial;              // of the check running or shown
    int percent = 0;                 // while running
    std::vector<int> failing_pairs;  // 0 to 31, in order, when failed
    std::vector<std::string> failing_names;  // as the check names them: "pair 05 (L5-U26)"
    std::string summary;             // the verdict's line, or the error's
    std::string notice;              // a serial refused on this lane, until the next one
};

// How a check ended: its wait status and what it wrote to standard output
// and standard error.
struct check_end {
    int wait_status = 0;
    std::string output, errors;
};

// The lane's result from the check's end; returns the warning the check
// gave beside a verdict (the store away), or "".
std::string finish_lane(lane &lane, const check_end &end);

// A progress line of the check ("DONE TOTAL") taken into the lane.
void take_progress(lane &lane, const std::string &line);

// The lane the next serial goes to: the first in address order that runs
// no check; null when every card is being checked.
lane *next_waiting_lane(std::vector<lane> &lanes);
// The lane whose check runs on that serial now, or null.
const lane *lane_checking(const std::vector<lane> &lanes, const std::string &serial);

// The foot of the screen: the shift's figures, from the records.
struct shift_figures {
    bool known = false;
    long cards = 0, passed = 0, retests = 0;
    double first_pass_yield = -1;  // percent; negative when no card had a first attempt
    std::string problem;           // why the records could not be read, or ""
};

struct station_model {
    std::string station;             // the name the runs are recorded under
    std::string operator_name;       // "" until signed in
    std::string typed;               // the line being typed (the name, then a serial)
    std::string notice;              // under the prompt: why a line was refused
    bool asking_to_end = false;
    bool ending = false;             // waiting for the running checks to finish
    std::vector<lane> lanes;
    shift_figures figures;
    std::string started_at;          // "HH:MM" UTC, for the foot
    std::string warning;             // the last warning of a check (the store away), or ""
};
