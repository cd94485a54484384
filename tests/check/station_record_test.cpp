// The check's record of a run keeps its texts within what the store takes:
// a long reason or verdict is cut, never the run refused for it.
#include <gtest/gtest.h>

#include "check/station_record.h"
#include "record/run_fields.h"
#include "results/store.h"

namespace {

TEST(station_record, long_texts_cut_to_what_the_store_takes)
{
    run_identity identity;
    identity.run_id = new_run_id();
    identity.station = "st";
    identity.program_version = "1.0.0";
    check_result result{identity, 3, 0.5, {}};
    for (auto &pair : result.verdicts)
        for (auto &direction : pair.directions)
            direction = {pair_state::good, "good", 0, {}};
    result.verdicts[4].directions[0] = {pair_state::open, std::string(1500, 'm'), 3, {{1, 3}}};
    run_record failed = station_record(result);
    ASSERT_EQ(failed.failures.size(), 1u);
    EXPECT_EQ(failed.failures[0].message, std::string(size_t(longest_text("pair_failures", "message")) - 3, 'm') + "...");

    identity.run_id = new_run_id();
    run_record stopped = identity_record(identity, run_result::error, "cannot read " + std::string(600, 'p'), 0, 0);
    EXPECT_EQ(text_characters(stopped.reason), longest_text("runs", "reason"));
    EXPECT_EQ(stopped.reason.substr(0, 12), "cannot read ");

    auto store = open_store("sqlite::memory:");
    EXPECT_TRUE(store->record(failed));
    EXPECT_TRUE(store->record(stopped));
}

} // namespace
