/*
 * Turns a run into JSON and back. The two functions share their key names and nesting, a run
 * holding failures and each failure its ranges of passes, so a key renamed in one must be renamed
 * in the other. Reading is strict: a missing key or a value of the wrong type throws out of
 * run_from_json, and the caller gets no half-filled run.
 */
#include "results/run_json.h"

nlohmann::json run_to_json(const run_record &run)
{
    // Made an array from the start, so that a run without failures gives [] and not null.
    nlohmann::json failures = nlohmann::json::array();
    for (const auto &failure : run.failures) {
        nlohmann::json failing = nlohmann::json::array();
        // The two pairs are appended as one object: passes 1 to 3 give {"first": 1, "last": 3}.
        for (const auto &range : failure.failing)
            failing.push_back({{"first", range.first}, {"last", range.last}});
        failures.push_back({{"pair", failure.pair},
                            {"direction", failure.direction},
                            {"verdict", failure.verdict},
                            {"message", failure.message},
                            {"failing_passes", failing}});
    }
    // "started" is there for people to read, cut to milliseconds; run_from_json takes the time
    // from "started_us", which keeps the microseconds.
    return {{"run_id", run.run_id},
            {"serial", run.serial},
            {"operator", run.operator_name},
            {"station", run.station},
            {"card",
             {{"pci_address", run.card.pci_address},
              {"vendor_id", run.card.vendor_id},
              {"device_id", run.card.device_id},
              {"subsystem_vendor_id", run.card.subsystem_vendor_id},
              {"subsystem_id", run.card.subsystem_id},
              {"revision", run.card.revision},
              {"io_base", run.card.io_base}}},
            {"started", iso8601_utc(run.started_us)},
            {"started_us", run.started_us},
            {"duration_us", run.duration_us},
            {"passes", run.passes},
            {"result", run.passed ? "pass" : "fail"},
            {"program_version", run.program_version},
            {"attempt", run.attempt},
            {"failures", failures}};
}

run_record run_from_json(const nlohmann::json &json)
{
    run_record run;
    run.run_id = json.at("run_id").get<std::string>();
    run.serial = json.at("serial").get<std::string>();
    run.operator_name = json.at("operator").get<std::string>();
    run.station = json.at("station").get<std::string>();
    const auto &card = json.at("card");
    run.card.pci_address = card.at("pci_address").get<std::string>();
    run.card.vendor_id = card.at("vendor_id").get<uint16_t>();
    run.card.device_id = card.at("device_id").get<uint16_t>();
    run.card.subsystem_vendor_id = card.at("subsystem_vendor_id").get<uint16_t>();
    run.card.subsystem_id = card.at("subsystem_id").get<uint16_t>();
    run.card.revision = card.at("revision").get<uint8_t>();
    run.card.io_base = card.at("io_base").get<uint16_t>();
    run.started_us = json.at("started_us").get<int64_t>();
    run.duration_us = json.at("duration_us").get<int64_t>();
    run.passes = json.at("passes").get<long>();
    // Anything but exactly "pass" reads as a failed run.
    run.passed = json.at("result").get<std::string>() == "pass";
    run.program_version = json.at("program_version").get<std::string>();
    // Required like the rest, even where no store has numbered the run yet: run_to_json then
    // writes the 0 it starts with.
    run.attempt = json.at("attempt").get<long>();
    for (const auto &failure : json.at("failures")) {
        std::vector<pass_range> failing;
        for (const auto &range : failure.at("failing_passes"))
            failing.push_back({range.at("first").get<long>(), range.at("last").get<long>()});
        // Filled by position, in the order pair_failure declares its fields: three neighbours are
        // strings, so a swap would still compile.
        run.failures.push_back({failure.at("pair").get<int>(), failure.at("direction").get<std::string>(),
                                failure.at("verdict").get<std::string>(), failure.at("message").get<std::string>(),
                                failing});
    }
    return run;
}
