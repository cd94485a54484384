// What a station says of itself while it runs, every few seconds, so that
// the line's page and its monitoring see it there: who is signed in, what
// each lane is doing, what waits in its spool. The check says as much at
// its run.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct lane_state {
    std::string lane;    // as the station names it: "1", "2", ...
    std::string serial;  // the card on it; empty: none named yet
    std::string doing;   // one of lane_doings
};

// What a lane may be doing.
extern const char *const lane_doings[];  // "checking", "idle", nullptr
bool known_doing(const std::string &doing);

struct station_state {
    std::string station;
    std::string operator_name;  // empty: nobody signed in
    std::string program_version;
    std::vector<lane_state> lanes;
    long spool_runs = 0;          // runs waiting in its spool for the store
    int64_t spool_oldest_us = 0;  // when the oldest of them started; 0: none waiting
    int64_t said_us = 0;          // when the station said it (wall_clock_us)
    int64_t heard_us = 0;         // when the store took it; set by the store
};

// Whether any lane is checking.
bool checking(const station_state &state);

// The whole state as JSON, as a spool keeps it, and back; a text that is
// not such a state throws nlohmann::json::exception.
std::string state_text(const station_state &state);
station_state state_from_text(const std::string &text);

// The lanes as one JSON text, as the store keeps them, and back; a text
// that is not such a list reads as no lanes.
std::string lanes_text(const std::vector<lane_state> &lanes);
std::vector<lane_state> lanes_from_text(const std::string &text);
