// The run record apart from the check and the store: its table of fields,
// its JSON, the times and texts it is written in.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "record/hex.h"
#include "record/pass_range.h"
#include "record/run_fields.h"
#include "record/run_json.h"
#include "record/run_record.h"
#include "record/utc_time.h"

namespace {

// Each field's kind and schema version as its declaration in the store has
// it: a text declared TEXT, a whole number INTEGER or BIGINT; a field of the
// first schema without a default, one added later with the default that the
// runs before it take. The store counts one field, a whole number read back.
TEST(run_fields, kinds_and_versions_agree_with_the_declarations)
{
    int counted = 0;
    for (const auto &field : run_fields) {
        SCOPED_TRACE(field.column);
        const std::string declared = field.sql_type;
        EXPECT_EQ(declared.rfind("TEXT", 0) == 0, field.kind == field_kind::text);
        if (field.kind == field_kind::whole_number) {
            EXPECT_TRUE(declared.rfind("INTEGER", 0) == 0 || declared.rfind("BIGINT", 0) == 0);
        }
        EXPECT_GE(field.since_schema, 1);
        EXPECT_EQ(declared.find(" DEFAULT ") != std::string::npos, field.since_schema > 1);
        if (field.counted) {
            ++counted;
            EXPECT_EQ(field.kind, field_kind::whole_number);
            EXPECT_NE(field.read, nullptr);
        }
    }
    EXPECT_EQ(counted, 1);
}

// The run's JSON that leaves the station reads back as the run it was made
// from; a text that is not what its field holds is refused, not taken as 0.
TEST(run_json, the_shape_that_leaves_the_station_reads_back_whole)
{
    run_record run;
    run.run_id = "0a0a0a0a-0000-4000-8000-000000000001";
    run.operator_name = "Ana";
    run.station = "st-2";
    run.card = {"0000:00:0a.0", 0x6666, 0x1011, 0, 0xABCD, 0x0F, 0xD000};
    run.started_us = 1798243200123456;
    run.duration_us = 1234567;
    run.passes = 3;
    run.result = run_result::aborted;
    run.reason = "stopped by SIGTERM";
    run.program_version = "1.0.0";
    run.failures.push_back({3, "upper_to_lower", "open", "open", {{1, 2}}});
    nlohmann::ordered_json json = run_to_json(run);
    EXPECT_EQ(json["card"]["vendor_id"], "6666");
    EXPECT_EQ(json["card"]["revision"], "0F");
    EXPECT_EQ(json["result"], "ABORTED");
    EXPECT_EQ(json["duration_seconds"], 1.234567);
    EXPECT_TRUE(json["serial"].is_null());
    EXPECT_TRUE(json["attempt"].is_null());
    EXPECT_EQ(run_to_json(run_from_json(nlohmann::json::parse(json.dump()))), json);
    EXPECT_EQ(run_to_stored_json(run_from_stored_json(run_to_stored_json(run))), run_to_stored_json(run));

    const std::pair<std::vector<std::string>, nlohmann::json> refused[] = {
        {{"card", "vendor_id"}, "d000"},
        {{"card", "vendor_id"}, "12345"},
        {{"card", "vendor_id"}, "-1"},
        {{"card", "io_base"}, ""},
        {{"card", "io_base"}, 53248},
        {{"result"}, "aborted"},
        {{"result"}, "Pass"},
        {{"duration_seconds"}, "1.5"},
        {{"passes"}, nullptr},
    };
    for (const auto &[place, value] : refused) {
        nlohmann::json bad = nlohmann::json::parse(json.dump());
        nlohmann::json *field = &bad;
        for (const auto &key : place)
            field = &(*field)[key];
        *field = value;
        SCOPED_TRACE(bad.dump());
        EXPECT_ANY_THROW(run_from_json(bad));
    }
}

TEST(dates, only_real_days)
{
    int64_t micros = -1;
    EXPECT_TRUE(day_start("2026-12-22", &micros));
    EXPECT_EQ(day_of(micros), "2026-12-22");
    for (const char *bad : {"2026-02-30", "2026-13-01", "2026-1-01", "20261222", "2026-12-22x", ""})
        EXPECT_FALSE(day_start(bad, &micros)) << bad;
}

// Starts as the export writes them, beside what the C library makes of the
// same instant: leap days of the 400-year rule, the ends of days and years,
// the last millisecond the layout holds, and before 1970.
TEST(dates, times_written_as_the_c_library_reads_them)
{
    const int64_t second = 1000000;
    const int64_t instants[] = {0,
                                999,
                                day_us - 1000,
                                int64_t(951782400) * second,          // 2000-02-29
                                int64_t(1709164800) * second + 1000,  // 2024-02-29
                                int64_t(4107542400) * second - 1,     // 2100-02-28, one before March
                                int64_t(4107542400) * second,         // 2100-03-01, no leap day
                                int64_t(1798761599) * second + 999999, // 2026-12-31T23:59:59.999
                                int64_t(253402300799) * second + 999000, // 9999-12-31T23:59:59.999
                                int64_t(253402300800) * second,       // 10000-01-01
                                -1000,
                                int64_t(-86400) * second * 366};
    for (int64_t micros : instants) {
        time_t seconds = time_t(micros / second);
        tm utc;
        ASSERT_NE(gmtime_r(&seconds, &utc), nullptr);
        char expected[80];
        snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(micros % second / 1000));
        EXPECT_EQ(iso8601_utc(micros), expected) << micros;
    }
    EXPECT_EQ(iso8601_utc(int64_t(1709164800) * second + 1000), "2024-02-29T00:00:00.001Z");
    EXPECT_EQ(iso8601_utc(int64_t(4107542400) * second), "2100-03-01T00:00:00.000Z");
}

// The card's IDs, the run's seconds and the failed passes as the store and
// the export write and read them.
TEST(text_out, ids_durations_and_passes_written_and_read_back)
{
    // The seconds as printf rounds them, ties and all.
    const run_field *duration = nullptr;
    for (const auto &field : run_fields)
        if (field.csv_column && std::string(field.csv_column) == "duration_s")
            duration = &field;
    ASSERT_NE(duration, nullptr);
    const int64_t durations[] = {0,     1,       499,     500,        1499,        1500,          2500,
                                 999,   1000500, 1001500, 999999500,  30000000,    86399999999,
                                 -1500, -1,      int64_t(1) << 40,    (int64_t(1) << 40) + 1499};
    for (int64_t micros : durations) {
        run_record run;
        run.duration_us = micros;
        char expected[32];
        snprintf(expected, sizeof expected, "%.3f", double(micros) / 1e6);
        EXPECT_EQ(field_text(*duration, run), expected) << micros;
    }

    const std::tuple<unsigned, int, const char *> hex_cases[] = {
        {0, 4, "0000"}, {0xD000, 4, "D000"}, {0x1F, 2, "1F"}, {0xA, 1, "A"}, {0x12345, 4, "12345"},
        {0xFFFFFFFF, 2, "FFFFFFFF"}, {0x5, 0, "5"},
    };
    for (const auto &[value, digits, text] : hex_cases)
        EXPECT_EQ(hex_text(value, digits), text) << value << " in " << digits;
    const std::pair<const char *, std::vector<pass_range>> passes_cases[] = {
        {"1-3 5 9", {{1, 3}, {5, 5}, {9, 9}}},
        {"", {}},
        {"  7  ", {{7, 7}}},
        {"12-40\t41", {{12, 40}, {41, 41}}},
        {"2-", {{2, 2}}},
        {"2-x", {{2, 2}}},
        {"x-3", {{0, 0}}},
        {"99999999999999999999-3", {{LONG_MAX, LONG_MAX}}},
    };
    for (const auto &[text, passes] : passes_cases)
        EXPECT_EQ(passes_from_text(text), passes) << '"' << text << '"';
    const std::vector<pass_range> written{{1, 3}, {5, 5}, {1000000, 2000000}};
    EXPECT_EQ(passes_text(written), "1-3 5 1000000-2000000");
    EXPECT_EQ(passes_from_text(passes_text(written)), written);
}

} // namespace
