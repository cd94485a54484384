/*
 * Writes a station's state and its lanes as JSON texts and reads them back. The two readers differ
 * in strictness: state_from_text throws on a missing key or a wrong type, while lanes_from_text
 * drops what it cannot use. The state's lanes pass through the lane functions both ways, so their
 * form is kept in one place.
 */
#include "record/station_state.h"

const char *const lane_doings[] = {"checking", "idle", nullptr};

bool known_doing(const std::string &doing)
{
    // The null pointer ends the list, so a new doing goes in before it.
    for (const char *const *known = lane_doings; *known; ++known)
        if (doing == *known)
            return true;
    return false;
}

bool checking(const station_state &state)
{
    for (const auto &lane : state.lanes)
        if (lane.doing == "checking")
            return true;
    return false;
}

std::string lanes_text(const std::vector<lane_state> &lanes)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto &lane : lanes)
        list.push_back({{"lane", lane.lane}, {"serial", lane.serial}, {"doing", lane.doing}});
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<lane_state> lanes_from_text(const std::string &text)
{
    std::vector<lane_state> lanes;
    // With exceptions off, a text that does not parse gives a discarded value, which is no array
    // and so reads as no lanes.
    nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array())
        return lanes;
    // An entry that lacks one of the three texts is skipped and the rest are kept. The doing is
    // not held against lane_doings here.
    for (const auto &lane : list)
        if (lane.is_object() && lane.value("lane", nlohmann::json()).is_string() &&
            lane.value("serial", nlohmann::json()).is_string() && lane.value("doing", nlohmann::json()).is_string())
            lanes.push_back({lane["lane"], lane["serial"], lane["doing"]});
    return lanes;
}

std::string state_text(const station_state &state)
{
    // The lanes' text is parsed again so that they stand as an array, not as a quoted string.
    // heard_us is left out, so a state read back has it at 0.
    nlohmann::ordered_json json = {{"station", state.station},
                                   {"operator", state.operator_name},
                                   {"program_version", state.program_version},
                                   {"lanes", nlohmann::json::parse(lanes_text(state.lanes))},
                                   {"spool_runs", state.spool_runs},
                                   {"spool_oldest_us", state.spool_oldest_us},
                                   {"said_us", state.said_us}};
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

station_state state_from_text(const std::string &text)
{
    nlohmann::json json = nlohmann::json::parse(text);
    station_state state;
    state.station = json.at("station").get<std::string>();
    state.operator_name = json.at("operator").get<std::string>();
    state.program_version = json.at("program_version").get<std::string>();
    // A missing "lanes" key throws, but a value there that is not an array gives no lanes.
    state.lanes = lanes_from_text(json.at("lanes").dump());
    state.spool_runs = json.at("spool_runs").get<long>();
    state.spool_oldest_us = json.at("spool_oldest_us").get<int64_t>();
    state.said_us = json.at("said_us").get<int64_t>();
    return state;
}
