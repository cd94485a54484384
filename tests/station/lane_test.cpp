// How the station reads a check's end: the verdict, the failing pairs, the
// one line of an error, and a warning beside a verdict.
#include "station/lane.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

// Feeds finish_lane made-up check ends, each a wait status with the check's output and error text,
// and compares the lane that results; two more tests cover progress lines and the choice of a lane
// for a serial. The helper here builds the wait status of a normal exit, which holds the exit code
// in its second byte, so exited(2) is 0x0200. An end by signal is given as the bare signal number.
// The table drives one parameterized test, so a new kind of end needs only a new row.
int exited(int status) { return status << 8; }

struct end_case {
    const char *name;
    check_end end;
    lane::phase state;
    std::string summary;
    std::vector<int> pairs;
    std::vector<std::string> names;
    std::string warning;
};

// Both lines must stand above end_cases, which copies them while the file's globals are
// initialized from top to bottom.
const std::string pass_line = "PASS card at D000: 32 of 32 line pairs good, 3 passes";
const std::string fail_line = "FAIL card at D100: 30 of 32 line pairs good, 3 passes";

// In the first failing row the output names pair 21 before pair 3, but the lane must list them in
// ascending order, numbers and names alike. Error lines lose the program name in front. Error text
// beside a verdict becomes the warning, and without a verdict it becomes the summary.
const end_case end_cases[] = {
    {"pass", {exited(0), pass_line + "\n", ""}, lane::phase::passed, pass_line, {}, {}, ""},
    {"fail_with_two_pairs",
     {exited(1),
      "pair 21 (L21-U10): shorted with L3, where they touch cannot be told apart from the card\n"
      "pair 03 (L3-U28): L3 to U28: open: L3 and U28 are not joined\n" + fail_line + "\n",
      ""},
     lane::phase::failed, fail_line, {3, 21}, {"pair 03 (L3-U28)", "pair 21 (L21-U10)"}, ""},
    // The first and the last pair of the connector.
    {"fail_at_the_connector_ends",
     {exited(1),
      "pair 31 (L31-U0): L31 to U0: stuck low: L31 reads 0 throughout\n"
      "pair 00 (L0-U31): U31 to L0: stuck high: U31 reads 1 throughout\n" + fail_line + "\n",
      ""},
     lane::phase::failed, fail_line, {0, 31}, {"pair 00 (L0-U31)", "pair 31 (L31-U0)"}, ""},
    {"pass_with_the_store_away",
     {exited(0), pass_line + "\n",
      "tarnovelix-check-sim: the run is not in sqlite:/x (locked); it waits in the spool\n"},
     lane::phase::passed, pass_line, {}, {}, "the run is not in sqlite:/x (locked); it waits in the spool"},
    {"card_in_use",
     {exited(2), "",
      "tarnovelix-check: card 0000:00:0a.0 is in use by process 42 (tarnovelix-check); one program at a time may "
      "drive a card\n"},
     lane::phase::error,
     "card 0000:00:0a.0 is in use by process 42 (tarnovelix-check); one program at a time may drive a card", {},
     {}, ""},
    {"no_card", {exited(3), "Can not find PCI-Tarnovelix card.\n", ""}, lane::phase::error,
     "Can not find PCI-Tarnovelix card.", {}, {}, ""},
    {"crash", {SIGSEGV, "", ""}, lane::phase::error, "the check ended at signal SEGV", {}, {}, ""},
    {"verdict_status_without_a_verdict", {exited(1), "", ""}, lane::phase::error,
     "the check ended with status 1 and no verdict", {}, {}, ""},
};

// googletest calls this to print a parameter, so a failure shows the case's name and not its raw
// bytes.
void PrintTo(const end_case &c, std::ostream *out) { *out << c.name; }

class check_ends : public testing::TestWithParam<end_case> {};

TEST_P(check_ends, give_the_lane_its_result)
{
    const end_case &c = GetParam();
    // The variable hides the type's name from here on, yet lane::phase still works, because a name
    // before :: is looked up among types and namespaces only.
    lane lane;
    lane.state = lane::phase::running;
    // Leftovers of a running check, which finish_lane must clear: pair 7 is in no expected list,
    // and the percentage has to return to 0.
    lane.percent = 40;
    lane.failing_pairs = {7};
    std::string warning = finish_lane(lane, c.end);
    EXPECT_EQ(lane.state, c.state);
    EXPECT_EQ(lane.summary, c.summary);
    EXPECT_EQ(lane.failing_pairs, c.pairs);
    EXPECT_EQ(lane.failing_names, c.names);
    EXPECT_EQ(warning, c.warning);
    EXPECT_EQ(lane.percent, 0);
}

INSTANTIATE_TEST_SUITE_P(station, check_ends, testing::ValuesIn(end_cases),
                         [](const testing::TestParamInfo<end_case> &info) { return std::string(info.param.name); });

TEST(progress, is_a_share_of_the_steps_and_ignores_what_is_no_progress_line)
{
    lane lane;
    // The rows share one lane, so order counts: 33 of 132 sets 25, and the three bad lines must
    // leave it there. Those are plain text, a total of 0, which cannot be divided by, and a step
    // beyond the total.
    for (const auto &[line, percent] : std::vector<std::pair<std::string, int>>{
             {"33 132", 25}, {"junk", 25}, {"5 0", 25}, {"200 132", 25}, {"132 132", 100}}) {
        take_progress(lane, line);
        EXPECT_EQ(lane.percent, percent) << line;
    }
}

TEST(lanes, a_serial_goes_to_the_first_card_not_being_checked)
{
    std::vector<lane> lanes(3);
    lanes[0].state = lane::phase::running;
    lanes[0].serial = "SN1";
    lanes[1].state = lane::phase::failed;
    lanes[1].serial = "SN2";  // its check has ended: SN2 again is a retest, taken
    // Lane 0 is running and is passed over. Lane 1 has failed, so its check is over and it comes
    // before the idle lane 2.
    EXPECT_EQ(next_waiting_lane(lanes), &lanes[1]);
    EXPECT_EQ(lane_checking(lanes, "SN1"), &lanes[0]);
    EXPECT_EQ(lane_checking(lanes, "SN2"), nullptr);
    EXPECT_EQ(lane_checking(lanes, "SN3"), nullptr);
    lanes[1].state = lanes[2].state = lane::phase::running;
    EXPECT_EQ(next_waiting_lane(lanes), nullptr);
}

} // namespace
