// What the station knows of each card and of the shift: the model that the
// screen draws. It knows nothing of the terminal or of processes.
#pragma once

#include <string>
#include <vector>

// One card's lane: the card, the serial it holds, and how that serial's
// last check goes or went. A serial belongs to its card for the station's
// life (a card is changed with the PC off), unless the lane is released for
// another: its last result then stays until the next serial.
struct lane {
    enum class phase { waiting, running, passed, failed, error };

    std::string address;             // "0000:00:0a.0"
    phase state = phase::waiting;
    std::string serial;              // the card's, or the last one shown when released
    bool released = false;           // the serial no longer held: the lane takes a new one
    bool asked_to_release = false;   // F1..F8 pressed: waiting for y
    int percent = 0;                 // while running
    std::vector<int> failing_pairs;  // 0 to 31, in order, when failed
    std::vector<std::string> failing_names;  // as the check names them: "pair 05 (L5-U26)"
    std::vector<int> marginal_pairs; // 0 to 31, that the check named marginal ("marginal 05 12" on its progress)
    std::string summary;             // the verdict's line, or the error's
    bool not_kept = false;           // the verdict measured, its run kept nowhere
};

// The check's exit status when it measured the card's verdict but could keep
// its run neither in the store nor in the spool.
enum { check_status_not_kept = 4 };

// How a check ended: its wait status and what it wrote to standard output
// and standard error.
struct check_end {
    int wait_status = 0;
    std::string output, errors;
};

// The lane's result from the check's end; returns the warning the check
// gave beside a verdict (the store away, the run not kept), or "".
std::string finish_lane(lane &lane, const check_end &end);

// A progress line of the check ("DONE TOTAL", or "marginal NN ..." with the
// pairs that settle late) taken into the lane.
void take_progress(lane &lane, const std::string &line);

// Where a serial goes: the lane that holds it (a retest), else the first
// lane in address order that holds none; null with the reason when it goes
// nowhere (its card's check runs now, or every card holds a serial).
struct serial_place {
    struct lane *target = nullptr;
    std::string refusal;
};
serial_place place_serial(std::vector<lane> &lanes, const std::string &serial);

// The lane a new serial would go to, or null when every card holds one.
const lane *lane_for_a_new_serial(const std::vector<lane> &lanes);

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
    std::string name_to_confirm;     // a name taken, waiting for a second Enter
    std::string typed;               // the line being typed (the name, then a serial)
    std::string typed_fault;         // why the line typed cannot be taken (a control key in it), or ""
    std::string notice;              // under the title: why a line was refused, until the next one taken
    bool asking_to_end = false;
    bool ending = false;             // waiting for the running checks to finish
    std::vector<lane> lanes;
    shift_figures figures;
    bool figures_due = false;        // a run ended since the figures were read
    std::string started_at;          // "HH:MM" UTC, for the foot
    std::string warning;             // the last warning of a check (the store away), or ""
};
