// tarnovelix-check and tarnovelix-check-sim as a production line runs them:
// the report on standard output, the JUnit XML and JSON files, the exit
// status, the port accesses, and no terminal needed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/child_process.h"
#include "tests/check/expected.h"
#include "tests/host/fake_sysfs.h"

namespace {

using namespace expected;

// Both paths come in as macros from the build. They are kept as std::string so that tests can join
// them into a command line, as the narrow terminal test does. The simulated program takes options
// such as --fault, --bar, --device and --cards that set up its card; the host program looks for a
// real one.
const std::string check_sim = CHECK_SIM;
const std::string check_host = CHECK_HOST;

// A file that cannot be opened gives an empty string, the same as an empty file. Checks that the
// trace is "" therefore hold whether or not the run made the file, and where a missing file and an
// empty one must be told apart the tests ask for existence as well.
std::string contents(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The newline at the end of the text makes no extra empty line, while an empty line in the middle
// is kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines, so a caller's at(0) throws
// and fails the test when a run printed nothing.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The texts are copies taken when the run ended, so they stay good after a later run in the same
// test has written to the same files. They come from the files "stdout" and "stderr" alone: for a
// run whose output or errors went elsewhere, the matching member says nothing about that run.
struct tool_run {
    int status;
    std::string out, err;
};

// Tests fill this by position, as in {false, -1, "/dev/full", {}}, so a new member belongs at the
// end: one put in between would shift the values of the existing calls. The defaults give a run in
// the test's own session, with both outputs going to files.
struct spawn_setup {
    bool new_session = false;     // no controlling terminal
    // -1 stands for the file "stderr" in the test's directory. Any other value is a descriptor
    // that the caller opened and still has to close on its own side.
    int standard_error = -1;      // or a file of the run's own
    std::string standard_output;  // a path of its own, such as /dev/full
    std::vector<int> closed;      // standard descriptors closed at start
};

// A directory of the test's own for the run's files.
class check_tool : public testing::Test {
protected:
    // mkdtemp writes the name it chose over the six X, which is why the pattern is an array and
    // not a string literal. The directory is made with mode 0700, so a test that needs another
    // user to reach into it has to open it up first.
    void SetUp() override
    {
        char pattern[] = "/tmp/tarnovelix-check-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }

    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string file(const std::string &name) const { return dir_ + "/" + name; }

    // Starts the program and returns at once, so that a test can send a signal or read a terminal
    // while it runs. The process id then goes to finish(), which waits for the end and collects
    // the output. Runs of one test share the output files, so one has to be finished before the
    // next is started.
    pid_t start(const std::string &program, const std::vector<std::string> &args, const spawn_setup &how = {})
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        child_setup setup;
        setup.input.path = "/dev/null";
        setup.output.path = how.standard_output.empty() ? file("stdout") : how.standard_output;
        // A descriptor given by the caller wins over the file. This is how a test puts standard
        // error on a terminal or on a log opened for appending, neither of which can be had by
        // naming a fresh file.
        if (how.standard_error >= 0)
            setup.error.descriptor = how.standard_error;
        else
            setup.error.path = file("stderr");
        setup.closed = how.closed;
        setup.new_session = how.new_session;
        pid_t pid = start_child(argv, setup);
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and so can only
        // stand in a function that returns void. The same holds for the other helpers here that
        // return something.
        EXPECT_NE(pid, -1) << program << ": " << strerror(errno);
        return pid;
    }

    // The exit status, or 128 + the signal that ended the run.
    tool_run finish(pid_t pid, bool by_signal = false)
    {
        // by_signal says which kind of end the test expects, and the other kind is a failure in
        // itself. The status follows the shell's convention: a run ended by SIGTERM (15) gives
        // 143, one ended by SIGKILL (9) gives 137, and a normal exit gives its own code.
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(WIFSIGNALED(status), by_signal) << "ended by signal " << WTERMSIG(status);
        int code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        // The files are read only after waitpid has seen the end of the run, when nothing more can
        // be written by it, and before another run can take over their names.
        return {code, contents(file("stdout")), contents(file("stderr"))};
    }

    tool_run run(const std::string &program, const std::vector<std::string> &args, const spawn_setup &how = {})
    {
        return finish(start(program, args, how));
    }

    // What the two report files say, read by an XML and a JSON parser.
    std::vector<std::string> report_facts(const std::vector<std::string> &options = {})
    {
        // The script gets the paths of both reports, so a test that calls this has to have asked
        // its run for --junit and --json under these very names. Further options, such as
        // --directions, go after them.
        std::vector<std::string> args{REPORT_FACTS, file("junit.xml"), file("report.json")};
        args.insert(args.end(), options.begin(), options.end());
        // This is itself a run and writes to the same "stdout" and "stderr" files. Callers
        // therefore compare the tool_run they kept from the check, not the files. If the parser
        // fails, its own error text is shown with the failure.
        tool_run facts = run(PYTHON3, args);
        EXPECT_EQ(facts.status, 0) << facts.err;
        return lines_of(facts.out);
    }

    std::string dir_;
};

// Repeats a whole string, which std::string(count, char) cannot do for a character of several
// bytes. Sixty-five times "\xC3\xB6" is 130 bytes but 65 characters, and the limits on names are
// tested in characters.
std::string repeated(const std::string &text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// The array starts zeroed and gethostname is given one byte less than its size, so the text stays
// terminated even when the name is cut. The result is the station that a run without --station is
// expected to give in its report.
std::string this_host()
{
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    return name;
}

// Who and where a run names, as given on the command line.
struct run_names {
    // The station starts as this machine's name, so that junit_head({}, ...) describes a run
    // without any naming option. The members are filled by position in the order serial, operator,
    // station, part, fixture.
    std::string serial, operator_name, station = this_host();
    std::string part, fixture;
};

// The facts of a JUnit report up to its test cases: the suite and the run's
// identity as properties, as report_facts.py prints them.
std::vector<std::string> junit_head(const run_names &names, int faulty_pairs, long passes)
{
    // Without a serial number the suite is named after the program and the card's address. Both
    // are fixed here, as is the address 0000:00:0a.0 below, so this head fits only the simulated
    // program with its card in the default place. Properties written without "=", such as run_id
    // and started, differ from run to run and stand by name alone. The 64 tests are 32 pairs in
    // two directions.
    std::string suite = names.serial.empty() ? "tarnovelix-check-sim card at D000" : names.serial;
    return {"suite " + suite + " tests=64 errors=0 hostname=" + names.station,
            "property report_format=5",
            "property program=tarnovelix-check-sim",
            "property settle_budget_micros=1000",
            "property marginal_beyond_micros=250",
            "property run_id",
            "property serial=" + names.serial,
            "property operator=" + names.operator_name,
            "property station=" + names.station,
            "property part=" + names.part,
            "property part_revision=",
            "property lot=",
            "property fixture=" + names.fixture,
            "property pci_address=0000:00:0a.0",
            "property vendor_id=6666",
            "property device_id=1011",
            "property subsystem_vendor_id=0000",
            "property subsystem_id=0000",
            "property revision=00",
            "property io_base=D000",
            "property started",
            "property started_us",
            "property duration_seconds",
            "property passes=" + std::to_string(passes),
            std::string("property result=") + (faulty_pairs == 0 ? "PASS" : "FAIL"),
            "property reason=",
            "property program_version=1.0.0",
            "property attempt="};
}

// What one pair that is not good should give. The state is the single word found in the reports,
// and the message is the text that follows the pair's label, on standard output as well as in the
// files.
struct expected_verdict {
    const char *state;
    std::string message;
};

// Keyed by pair number, 0 to 31, where pair k joins line Lk to line U(31-k): pair 5 is L5-U26 and
// pair 21 is L21-U10. A pair that is not in the map is expected to be good, so an empty map stands
// for a card that passes.
typedef std::map<int, expected_verdict> faulty_pairs;

struct fault_case {
    // Becomes the last part of the test's name through the generator given to
    // INSTANTIATE_TEST_SUITE_P. It therefore has to be unique in the table and made of letters,
    // digits and underscores only.
    const char *name;
    std::vector<std::string> faults;
    faulty_pairs faulty;
    long passes = 1;
};

// These values are shared by rows whose faults differ but look the same from the card. They have
// to stand above fault_cases: within one source file such objects are initialised in the order of
// their definitions, and the table copies them while it is being built.
const expected_verdict low_5{"stuck_low", stuck_low(5)};
const expected_verdict high_5{"stuck_high", stuck_high(5)};
const expected_verdict open_5{"open", open(5)};
const expected_verdict erratic_5{"erratic", "L5 to U26: erratic: what U26 reads fits no wiring of the lines; U26 to L5: "
                                            "erratic: what L5 reads fits no wiring of the lines"};
// Pair 5 is L5-U26 and pair 9 is L9-U22. A short between L5 and L9, between U26 and U22, or
// between L5 and U22 joins the same four lines into one, so the three rows expect this one result.
const faulty_pairs pairs_5_and_9_joined{{5, {"shorted", shorted_with_pair(9)}}, {9, {"shorted", shorted_with_pair(5)}}};
const faulty_pairs l3_crossed_to_u10{
    {3, {"crossed", "L3 to U28: crossed: L3's signal arrives on U10 instead of U28; U28 to L3: crossed: L3 follows "
                    "U10 instead of U28, and U28's signal reaches no line"}},
    {21, {"shorted", "shorted with L3, where they touch cannot be told apart from the card"}}};

// A line that reads one level alone, which several pairs of faults explain.
std::string held_alone(const std::string &line, const std::string &other, int level)
{
    // The line named first is the one whose reading does not change, and the other is its partner
    // in the pair. With "L5", "U26" and 0 the text begins "stuck low: L5 reads 0 throughout and
    // U26 does not follow it".
    return std::string(level ? "stuck high: " : "stuck low: ") + line + " reads " + std::to_string(level) +
           " throughout and " + other + " does not follow it; held so and cut from " + other +
           ", or its receiver dead and the line cut or its driver dead, cannot be told apart from the card";
}

// Each fault kind on each side, and faults two at a time; cases with the same
// verdicts cannot be told apart from the card.
const fault_case fault_cases[] = {
    {"no_fault", {}, {}},
    {"stuck0_in_every_pass", {"stuck0:L5"}, {{5, low_5}}, 3},
    {"stuck0_lower", {"stuck0:L5"}, {{5, low_5}}},
    {"stuck0_upper", {"stuck0:U26"}, {{5, low_5}}},
    {"stuck0_wins_over_stuck1", {"stuck0:L5", "stuck1:U26"}, {{5, low_5}}},
    {"stuck1_lower", {"stuck1:L5"}, {{5, high_5}}},
    {"stuck1_upper", {"stuck1:U26"}, {{5, high_5}}},
    {"open_lower", {"open:L5"}, {{5, open_5}}},
    {"open_upper", {"open:U26"}, {{5, open_5}}},
    {"stuck0_behind_an_open", {"stuck0:L5", "open:L5"}, {{5, {"stuck_low", held_alone("L5", "U26", 0)}}}},
    {"stuck1_behind_an_open", {"stuck1:U26", "open:L5"}, {{5, {"stuck_high", held_alone("U26", "L5", 1)}}}},
    {"first_and_last_pin", {"stuck1:L0", "stuck0:U0"},
     {{0, {"stuck_high", stuck_high(0)}}, {31, {"stuck_low", stuck_low(31)}}}},
    {"driver_lower", {"driver:L5"}, {{5, {"dead_driver", dead_driver(5)}}}},
    {"driver_upper", {"driver:U26"}, {{5, {"dead_driver", dead_driver(32 + 26)}}}},
    {"receiver0_lower", {"receiver0:L5"}, {{5, {"dead_receiver", dead_receiver(5, 0)}}}},
    {"receiver0_upper", {"receiver0:U26"}, {{5, {"dead_receiver", dead_receiver(32 + 26, 0)}}}},
    {"receiver1_lower", {"receiver1:L5"}, {{5, {"dead_receiver", dead_receiver(5, 1)}}}},
    {"receiver1_upper", {"receiver1:U26"}, {{5, {"dead_receiver", dead_receiver(32 + 26, 1)}}}},
    {"driver_and_receiver_of_one_line", {"driver:L5", "receiver0:L5"}, {{5, {"stuck_low", held_alone("L5", "U26", 0)}}}},
    {"driver_and_a_held_pair", {"driver:U26", "stuck0:L9"},
     {{5, {"dead_driver", dead_driver(32 + 26)}}, {9, {"stuck_low", stuck_low(9)}}}},
    {"receivers_of_both_groups", {"receiver0:L0", "receiver1:U0"},
     {{0, {"dead_receiver", dead_receiver(0, 0)}}, {31, {"dead_receiver", dead_receiver(32, 1)}}}},
    {"receiver_behind_an_open", {"receiver1:L5", "open:L5"}, {{5, {"stuck_high", held_alone("L5", "U26", 1)}}}},
    {"driver_and_a_short", {"driver:L5", "short:L5+L9"},
     {{5, {"dead_driver", "L5 to U26: dead driver: L5 cannot pull its line low; U26 follows L9; U26 to L5: " +
                              shorted_with_pair(9)}},
      {9, {"shorted", "L9 to U22: shorted with U26, where they touch cannot be told apart from the card; U22 to "
                      "L9: " + shorted_with_pair(5)}}}},
    {"receiver_and_a_short", {"receiver0:L9", "short:L5+L9"},
     {{5, {"shorted", "L5 to U26: " + shorted_with_pair(9) + "; U26 to L5: shorted with U22, where they touch "
                      "cannot be told apart from the card"}},
      {9, {"shorted", "L9 to U22: " + shorted_with_pair(5) + "; U22 to L9: " + dead_receiver(9, 0)}}}},
    // The contact of one pass as seed 1 draws it.
    {"flaky_lower", {"flaky:L5"}, {{5, erratic_5}}},
    {"flaky_upper", {"flaky:U26"}, {{5, erratic_5}}},
    {"flaky_and_a_held_pair", {"flaky:U26", "stuck0:L9"}, {{5, erratic_5}, {9, {"stuck_low", stuck_low(9)}}}},
    {"short_lower_lower", {"short:L5+L9"}, pairs_5_and_9_joined},
    {"short_upper_upper", {"short:U26+U22"}, pairs_5_and_9_joined},
    {"short_lower_upper", {"short:L5+U22"}, pairs_5_and_9_joined},
    {"short_across_the_port_words", {"short:L15+L16"},
     {{15, {"shorted", shorted_with_pair(16)}}, {16, {"shorted", shorted_with_pair(15)}}}},
    {"short_of_complement_numbers", {"short:L0+L31"},
     {{0, {"shorted", shorted_with_pair(31)}}, {31, {"shorted", shorted_with_pair(0)}}}},
    {"short_within_a_pair", {"short:L5+U26"}, {}},
    {"open_bridged_by_a_short", {"open:L5", "short:L5+U26"}, {}},
    {"stuck0_and_a_short", {"stuck0:L5", "short:L5+L9"}, {{5, low_5}, {9, {"stuck_low", stuck_low(9)}}}},
    {"stuck0_twice", {"stuck0:L5", "stuck0:L9"}, {{5, low_5}, {9, {"stuck_low", stuck_low(9)}}}},
    {"stuck1_and_a_short", {"stuck1:L5", "short:L5+L9"}, {{5, high_5}, {9, {"stuck_high", stuck_high(9)}}}},
    {"crossed_lower_to_upper", {"open:L3", "short:L3+U10"}, l3_crossed_to_u10},
    {"crossed_lower_to_lower", {"open:U28", "short:L3+L21"}, l3_crossed_to_u10},
    // L10's code lies among those of L13 and L26, so the screen alone reads
    // the three joined as it reads L13 and L26 joined with L10 cut.
    {"third_line_of_a_short_with_a_dead_receiver", {"short:L26+L13", "short:L26+L10", "receiver1:L10"},
     {{10, {"shorted", "L10 to U21: shorted with pair 13 (L13-U18) and pair 26 (L26-U5), where they touch cannot be "
                       "told apart from the card; U21 to L10: " + dead_receiver(10, 1)}},
      {13, {"shorted", "L13 to U18: shorted with pair 10 (L10-U21) and pair 26 (L26-U5), where they touch cannot be "
                       "told apart from the card; U18 to L13: shorted with U21 and pair 26 (L26-U5), where they touch "
                       "cannot be told apart from the card"}},
      {26, {"shorted", "L26 to U5: shorted with pair 10 (L10-U21) and pair 13 (L13-U18), where they touch cannot be "
                       "told apart from the card; U5 to L26: shorted with U21 and pair 13 (L13-U18), where they touch "
                       "cannot be told apart from the card"}}}},
    {"third_line_of_a_short_cut_from_it", {"short:L26+L13", "short:L26+U21", "open:L10", "receiver1:L10"},
     {{10, {"crossed", "L10 to U21: crossed: U21 follows L13 and L26 instead of L10, and L10's signal reaches no "
                       "line; U21 to L10: crossed: U21's signal arrives on L13 and L26 instead of L10"}},
      {13, {"shorted", "shorted with U21 and pair 26 (L26-U5), where they touch cannot be told apart from the card"}},
      {26, {"shorted", "shorted with U21 and pair 13 (L13-U18), where they touch cannot be told apart from the card"}}}},
    {"open_pair_whose_driver_reads_back_a_short", {"open:L10", "short:U21+U12", "receiver1:L19"},
     {{10, {"crossed", "L10 to U21: crossed: U21 follows L19 instead of L10, and L10's signal reaches no line; U21 to "
                       "L10: " + open(10) + "; U21 is joined to U12"}},
      {19, {"shorted", "L19 to U12: shorted with U21, where they touch cannot be told apart from the card; U12 to "
                       "L19: " + dead_receiver(19, 1)}}}},
    {"dead_driver_and_the_dead_receiver_of_its_partner", {"driver:L6", "receiver1:U25"},
     {{6, {"dead_driver", "L6 to U25: " + dead_driver(6) + "; U25 to L6: " + dead_receiver(32 + 25, 1)}}}},
    // U26 reads 1 because no lower line is left to pull it low.
    {"open_pair_joined_to_a_dead_driver", {"open:L5", "short:U26+L9", "driver:L9"},
     {{5, {"open", "L5 to U26: " + open(5) + "; U26 to L5: crossed: U26's signal arrives on L9 instead of L5"}},
      {9, {"stuck_high", "L9 to U22: " + held_alone("L9", "U22", 1) + "; U22 to L9: shorted with U26, where they touch "
                         "cannot be told apart from the card"}}}},
    {"upper_line_taken_over", {"open:U10", "short:L3+U10"},
     {{3, {"shorted", "shorted with U10, where they touch cannot be told apart from the card"}},
      {21, {"crossed", "L21 to U10: crossed: U10 follows L3 instead of L21, and L21's signal reaches no line; U10 "
                       "to L21: crossed: U10's signal arrives on L3 instead of L21"}}}},
};

// GoogleTest finds this function by its argument's namespace and uses it when it names the
// parameter of a failed case. Without it the struct would be printed as raw bytes, pointers
// included. It has to stay in the same namespace as fault_case.
void PrintTo(const fault_case &c, std::ostream *out) { *out << c.name; }

// Combines the directory and run helpers of check_tool with a parameter. Each row of the table is
// a test of its own with a fresh directory, so a failure in one row leaves the others to run.
class check_faults : public check_tool, public testing::WithParamInterface<fault_case> {};

TEST_P(check_faults, names_them_in_the_report_and_both_files)
{
    // The test builds two expectations side by side from the one map: the text on standard output,
    // which lists faulty pairs only, and the facts read from the files, which list all 32 pairs.
    // Both are compared whole, so a missing line, an extra one or a changed order fails.
    const long passes = GetParam().passes;
    std::vector<std::string> args{"--passes", std::to_string(passes), "--junit", file("junit.xml"), "--json",
                                  file("report.json")};
    // Each fault takes a --fault of its own, in the order of the row. Two faults in one row act on
    // the card together and are not tried one after the other.
    for (const auto &fault : GetParam().faults) {
        args.push_back("--fault");
        args.push_back(fault);
    }
    tool_run check = run(check_sim, args);

    const faulty_pairs &faulty = GetParam().faulty;
    // Counts pairs, not faults. The row with driver:L5 and receiver0:L5 has two faults but one
    // entry in the map, so 31 pairs are good; two shorted pairs leave 30. A row such as
    // short:L5+U26 has a fault yet an empty map, and expects all 32 good with exit status 0.
    int good = 32 - int(faulty.size());
    std::string report;
    // JUnit's test cases are checked against JSON's directions by the helper.
    std::vector<std::string> facts = junit_head({}, int(faulty.size()), passes);
    facts.push_back(std::string(good == 32 ? "PASS" : "FAIL") + " card at D000: " + std::to_string(good) + " good, " +
                    std::to_string(passes) + " passes");
    for (int k = 0; k < 32; ++k) {
        auto fault = faulty.find(k);
        if (fault == faulty.end()) {
            facts.push_back(pair_label(k) + ": good, failed in 0");
            continue;
        }
        report += pair_label(k) + ": " + fault->second.message + "\n";
        // A faulty pair is expected to have failed in all passes of its run. The flaky rows fit
        // this because they run a single pass; a fault that comes and goes over several passes is
        // checked in a test of its own further down, with its seed fixed.
        facts.push_back(pair_label(k) + ": " + fault->second.state + " | " + fault->second.message + ", failed in " +
                        std::to_string(passes));
    }

    // The pairs come in rising number, which the loop above keeps, and the verdict is the last
    // line. Standard error has to be empty: it is no terminal in these runs, so no progress bar
    // may appear there.
    EXPECT_EQ(check.out, report + verdict_line(good, passes));
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.status, faulty.empty() ? 0 : 1);
    EXPECT_EQ(report_facts(), facts);
}

INSTANTIATE_TEST_SUITE_P(simulated, check_faults, testing::ValuesIn(fault_cases),
                         [](const testing::TestParamInfo<fault_case> &info) { return std::string(info.param.name); });

// Gives four digits with leading zeros, as the trace writes its values: 0x1F becomes "001F".
// Callers pass 16-bit values, which fit the buffer with room to spare; a longer number would be
// cut by snprintf.
std::string hex4(unsigned value)
{
    char text[8];
    snprintf(text, sizeof text, "%04X", value);
    return text;
}

uint32_t mirrored(uint32_t lines)
{
    uint32_t joined = 0;
    for (int n = 0; n < 32; ++n)
        if (lines >> n & 1)
            joined |= uint32_t(1) << (31 - n);
    return joined;
}

// Per pass and direction: the receiving group written 1, then for each
// pattern (each line's number bit by bit, true and complement, then all 1s)
// the driving group written, both groups read back at once and read again to
// confirm it; at the end both groups 0. Nothing else.
TEST_F(check_tool, a_good_card_over_many_passes_sees_only_the_passes_both_ways)
{
    // The whole trace is predicted and compared. One direction makes 2 writes for the receiving
    // group and, for each of 11 patterns, 2 writes and 8 reads: 112 accesses. Two directions and
    // the 4 closing writes make 228 a pass, or 1824 over the 8 passes.
    const int passes = 8;
    tool_run check = run(check_sim, {"--passes", std::to_string(passes), "--trace", file("trace"), "--json",
                                     file("report.json"), "--junit", file("junit.xml")});
    EXPECT_EQ(check.out, verdict_line(32, passes));
    EXPECT_EQ(check.status, 0);

    // The numbers 0 to 31 have five bits, so five patterns and their complements give each line
    // its own code: two different lines differ in at least one bit of their number and are driven
    // apart by that pattern. Bit 0 gives AAAAAAAA and then 55555555, bit 4 gives FFFF0000 and then
    // 0000FFFF. All ones comes last, as the eleventh.
    std::vector<uint32_t> patterns;
    for (int b = 0; b < 5; ++b) {
        uint32_t with_bit = 0;
        for (int n = 0; n < 32; ++n)
            if (n >> b & 1)
                with_bit |= uint32_t(1) << n;
        patterns.push_back(with_bit);
        patterns.push_back(~with_bit);
    }
    patterns.push_back(0xFFFFFFFF);
    // A group of 32 lines is reached through two 16-bit ports, the low half first. A write of
    // 0000FFFF to the lower group becomes "W D000 FFFF" followed by "W D002 0000". The order of
    // the two halves is part of what is checked.
    auto words = [](const char *op, const char *low_port, const char *high_port, uint32_t value) {
        return std::vector<std::string>{std::string(op) + " " + low_port + " " + hex4(value & 0xFFFF),
                                        std::string(op) + " " + high_port + " " + hex4(value >> 16)};
    };
    std::vector<std::string> expected;
    auto add = [&expected](const std::vector<std::string> &lines) {
        expected.insert(expected.end(), lines.begin(), lines.end());
    };
    for (int pass = 0; pass < passes; ++pass) {
        // The lower group sits at D000 and D002, the upper one at D004 and D006. The second round
        // swaps the two roles, so each group is tested both as driver and as receiver.
        for (bool from_lower : {true, false}) {
            const char *driving[] = {from_lower ? "D000" : "D004", from_lower ? "D002" : "D006"};
            const char *receiving[] = {from_lower ? "D004" : "D000", from_lower ? "D006" : "D002"};
            // Joined lines read as the AND of what both sides have latched. The receiving side is
            // therefore set to all ones first, before any pattern: a 0 left in its latch would
            // hold the line low whatever the driving side does.
            add(words("W", receiving[0], receiving[1], 0xFFFFFFFF));
            // Each pattern read twice at once: settled, and confirmed.
            for (uint32_t pattern : patterns) {
                add(words("W", driving[0], driving[1], pattern));
                for (int reading = 0; reading < 2; ++reading) {
                    // The receiving group should show the pattern with its lines in mirrored
                    // order, and the driving group should read back just what it was given. The
                    // second round of the loop expects the same values again.
                    add(words("R", receiving[0], receiving[1], mirrored(pattern)));
                    add(words("R", driving[0], driving[1], pattern));
                }
            }
        }
        // Belongs to the pass, not to the run: these four writes come after both directions and so
        // appear eight times in the trace. They leave both groups at 0 before the next pass
        // begins.
        add(words("W", "D000", "D002", 0));
        add(words("W", "D004", "D006", 0));
    }
    std::vector<std::string> accesses;
    // A trace line starts with its time in microseconds, which differs from run to run. Cutting up
    // to the first space leaves operation, port and value, which can be compared exactly.
    for (const auto &line : lines_of(contents(file("trace"))))
        accesses.push_back(line.substr(line.find(' ') + 1));  // without the time
    EXPECT_EQ(accesses, expected);

    std::vector<std::string> facts = junit_head({}, 0, passes);
    facts.push_back("PASS card at D000: 32 good, " + std::to_string(passes) + " passes");
    for (int k = 0; k < 32; ++k)
        facts.push_back(pair_label(k) + ": good, failed in 0");
    EXPECT_EQ(report_facts(), facts);
}

TEST_F(check_tool, the_card_is_found_by_each_of_its_device_ids_at_its_address)
{
    for (const char *device : {"1011", "0003", "1121"}) {
        // In a base address register, bit 0 set marks an I/O address and the low bits are not part
        // of it, so E801 stands for address E800. Register 2 is set to 0 to take away the default
        // one, which makes the search go on to register 3.
        tool_run check = run(check_sim, {"--passes", "1", "--device", device, "--bar", "2=0", "--bar", "3=E801"});
        EXPECT_EQ(check.out, "PASS card at E800: 32 of 32 line pairs good, 1 pass\n") << device;
        EXPECT_EQ(check.status, 0) << device;
    }
}

TEST_F(check_tool, the_card_is_checked_on_the_io_register_that_holds_its_address)
{
    // Three ways for the address to be somewhere else. Registers 0 and 1 are passed over even when
    // one of them holds an I/O address, so the first row still expects the default D000. Register
    // 2 with the value 1 is marked as I/O but has no address, so register 3 is used, giving E400.
    // The last row finds it in register 5.
    struct {
        std::vector<std::string> bars;
        const char *verdict;
    } layouts[] = {
        // A bridge chip's own registers at 0 (memory) and 1 (I/O).
        {{"--bar", "0=FEBF0000", "--bar", "1=0000E001"}, "PASS card at D000: 32 of 32 line pairs good, 1 pass\n"},
        {{"--bar", "2=1", "--bar", "3=E401"}, "PASS card at E400: 32 of 32 line pairs good, 1 pass\n"},
        {{"--bar", "2=0", "--bar", "5=EC01"}, "PASS card at EC00: 32 of 32 line pairs good, 1 pass\n"},
    };
    for (auto &l : layouts) {
        l.bars.insert(l.bars.begin(), {"--passes", "1"});
        tool_run check = run(check_sim, l.bars);
        EXPECT_EQ(check.out, l.verdict) << check.err;
        EXPECT_EQ(check.status, 0) << check.err;
    }
}

// Several cards on one bus, card 2 with a fault: only the card named is
// found and driven, and the fault is seen through that card alone.
TEST_F(check_tool, the_card_named_is_the_only_one_found_and_driven)
{
    // The simulated cards sit at 0a, 0b and 0c with bases D000, D100 and D200, and the fault is on
    // the second one. A row that names another card has to pass although a faulty one is on the
    // bus. Without --card the first is taken. "2:2=E001" moves register 2 of card 2 only.
    struct {
        std::vector<std::string> options;
        const char *first_line;
        const char *address;
        unsigned first_port;
        int status;
    } cases[] = {
        {{"--card", "00:0b.0"}, "pair 05 (L5-U26): ", "0000:00:0b.0", 0xD100, 1},
        {{"--card", "0000:00:0A.0"}, "PASS card at D000: 32 of 32 line pairs good, 1 pass", "0000:00:0a.0", 0xD000, 0},
        {{"--card", "00:0c.0"}, "PASS card at D200: 32 of 32 line pairs good, 1 pass", "0000:00:0c.0", 0xD200, 0},
        {{}, "PASS card at D000: 32 of 32 line pairs good, 1 pass", "0000:00:0a.0", 0xD000, 0},
        {{"--bar", "2:2=E001", "--card", "00:0b.0"}, "pair 05 (L5-U26): ", "0000:00:0b.0", 0xE000, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        // The trace is opened for appending, so one left from the row before would add that row's
        // ports to the set checked below.
        std::filesystem::remove(file("trace"));
        std::vector<std::string> args{"--passes", "1", "--cards", "3", "--fault", "2:open:L5", "--trace",
                                      file("trace"), "--json", file("report.json")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        tool_run check = run(check_sim, args);
        EXPECT_EQ(check.status, c.status) << check.err;
        // rfind with position 0 tests for a prefix. For the faulty card only the pair's label is
        // compared, as the wording of its verdict is covered by the table of faults.
        EXPECT_EQ(lines_of(check.out).at(0).rfind(c.first_line, 0), 0u) << check.out;
        // The report gives the address in full and in lower case, however it was typed: the row
        // that names 0000:00:0A.0 expects 0000:00:0a.0. The quotes around it make sure that the
        // whole value is matched.
        EXPECT_NE(contents(file("report.json")).find(std::string("\"") + c.address + "\""), std::string::npos);
        std::set<unsigned> ports;
        for (const std::string &line : lines_of(contents(file("trace")))) {
            unsigned micros, port, value;
            char op;
            // All four fields have to be read before any of them is used, since sscanf leaves the
            // remaining variables unset when a line does not fit. Port and value are hexadecimal,
            // the time is decimal.
            ASSERT_EQ(sscanf(line.c_str(), "%u %c %x %x", &micros, &op, &port, &value), 4) << line;
            ports.insert(port);
        }
        // Equality of the sets says two things at once: each of the card's four 16-bit ports, at
        // base plus 0, 2, 4 and 6, was used, and no port of another card was touched.
        EXPECT_EQ(ports, (std::set<unsigned>{c.first_port, c.first_port + 2, c.first_port + 4, c.first_port + 6}));
    }
}

TEST_F(check_tool, no_card_says_so_and_leaves_no_report)
{
    // A card that is not found is a result of its own: the message goes to standard output,
    // standard error stays empty and the status is 3, apart from 1 for a faulty card and 2 for a
    // run that could not be done. The last row runs the host program with no fake bus set up here,
    // so it expects a machine without such a card.
    struct {
        const char *name;
        std::string program;
        std::vector<std::string> args;
    } cases[] = {
        {"no card on the bus", check_sim, {"--device", "none"}},
        {"another device ID", check_sim, {"--device", "1012"}},
        {"no PCI BIOS", check_sim, {"--no-bios"}},
        {"no card at the address named", check_sim, {"--cards", "2", "--card", "00:0c.0"}},
        {"another function named", check_sim, {"--card", "00:00.0"}},
        {"another function of a card's device named", check_sim, {"--cards", "2", "--card", "00:0b.1"}},
        {"a card of another domain named", check_sim, {"--card", "0001:00:0a.0"}},
        {"this machine's own bus", check_host, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.args.insert(c.args.end(), {"--json", file("report.json"), "--junit", file("junit.xml")});
        tool_run check = run(c.program, c.args);
        EXPECT_EQ(check.out, "Can not find PCI-Tarnovelix card.\n");
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(check.status, 3);
        EXPECT_FALSE(std::filesystem::exists(file("report.json")));
        EXPECT_FALSE(std::filesystem::exists(file("junit.xml")));
    }
}

TEST_F(check_tool, a_card_without_an_io_address_is_refused)
{
    // Here the card is found but cannot be used, so the status is 2 and the message goes to
    // standard error. The empty trace shows that no port was accessed before the refusal.
    tool_run check = run(check_sim, {"--bar", "2=0", "--trace", file("trace"), "--json", file("report.json")});
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.err,
              "tarnovelix-check-sim: the card has no I/O address in its base address registers 2 to 5\n");
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(contents(file("trace")), "");
    EXPECT_FALSE(std::filesystem::exists(file("report.json")));
}

TEST_F(check_tool, a_refused_port_leaves_no_report_behind)
{
    // The card search takes the memory register's low half, so the first port
    // the check writes, the upper group's first, is refused.
    tool_run check = run(check_sim, {"--bar", "2=FEB01000", "--junit", file("junit.xml"), "--json", file("report.json")});
    // The low half of FEB01000 is 1000, and the upper group starts 4 above the base, hence port
    // 1004 in the message. The run had already begun its check by then, so this covers a failure
    // after the report paths were accepted.
    EXPECT_EQ(check.status, 2);
    EXPECT_NE(check.err.find("port 1004"), std::string::npos) << check.err;
    EXPECT_FALSE(std::filesystem::exists(file("report.json")));
    EXPECT_FALSE(std::filesystem::exists(file("junit.xml")));
}

// The kinds of path a report may be given, each made before the run and
// looked at after it.
enum class report_path { new_file, earlier_report, symlink, fifo, device, standard_output };

struct report_path_case {
    const char *name;
    report_path kind;
};

// One way for a run to end, with what it should leave behind. Rows are filled by position and the
// last three members have defaults, so an ordinary row gives only the first four.
struct run_ending {
    const char *name;
    std::vector<std::string> args;
    int status;       // 128 + the signal for a run ended by one
    bool has_result;  // the reports are written
    std::string injected = "";  // a system call made to fail, as strace's inject= says it
    int signal = 0;             // sent while the card is driven
    bool regular_only = false;  // the failure comes after reports in place are written
};

class report_paths : public check_tool {
protected:
    // Plain text on purpose: it is no JSON, so it cannot pass for a report, and any write to the
    // file shows as a difference.
    const std::string earlier = "an earlier report\n";

    // Prepares the place and returns the path to hand to --json. That path is not in the test's
    // directory in two cases: standard output, and the device when mknod is refused, which it is
    // to an ordinary user; then the system's /dev/null is used.
    std::string make(report_path kind)
    {
        std::string path = file("report.json");
        switch (kind) {
        case report_path::new_file: break;
        case report_path::earlier_report: std::ofstream(path) << earlier; break;
        case report_path::symlink:
            // The link's target is given by name alone, which is looked up from the folder that
            // holds the link, so both stay within the test's directory. The earlier text is in the
            // target, where a report written through the link should replace it.
            std::ofstream(file("target.json")) << earlier;
            EXPECT_EQ(::symlink("target.json", path.c_str()), 0);
            break;
        case report_path::fifo:
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
            // The program refuses a FIFO that nobody reads, so the reader has to be there before
            // the run. O_NONBLOCK lets this open return at once instead of waiting for a writer.
            // The bytes are taken out only later, by expect_as_made, so a report has to fit in the
            // pipe's buffer.
            reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            EXPECT_GE(reader_, 0);
            break;
        case report_path::device:
            // A null device of the test's own, so that no fault can remove the system's.
            if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                return "/dev/null";
            break;
        case report_path::standard_output: return "/dev/stdout";
        }
        return path;
    }

    // What the path holds: as it was made, or the run's JSON report.
    void expect_as_made(report_path kind, const std::string &path, bool reported, const std::string &out)
    {
        // lstat looks at the path itself and does not follow a link. That shows whether a symlink
        // is still a symlink after the run, where stat would describe the file behind it.
        struct stat link;
        bool exists = lstat(path.c_str(), &link) == 0;
        // For each kind two things are checked: that the path is still the same kind of object,
        // not replaced by a plain file, and that its content is either a complete report or what
        // was there before. A device keeps nothing, so only its kind is looked at.
        switch (kind) {
        case report_path::new_file:
            EXPECT_EQ(exists, reported);
            expect_report_or(contents(path), reported, "");
            break;
        case report_path::earlier_report:
            ASSERT_TRUE(exists && S_ISREG(link.st_mode));
            expect_report_or(contents(path), reported, earlier);
            break;
        case report_path::symlink:
            ASSERT_TRUE(exists && S_ISLNK(link.st_mode));
            expect_report_or(contents(file("target.json")), reported, earlier);
            break;
        case report_path::fifo: {
            ASSERT_TRUE(exists && S_ISFIFO(link.st_mode));
            std::string read_back;
            char bytes[4096];
            // The loop ends on 0, when no writer has the FIFO open, and on -1, when one has but
            // there is nothing to read yet. The second matters for the look taken while the run is
            // still going. Reading removes the bytes, so a later call sees only what came since.
            for (ssize_t count; (count = read(reader_, bytes, sizeof bytes)) > 0;)
                read_back.append(bytes, size_t(count));
            expect_report_or(read_back, reported, "");
            break;
        }
        case report_path::device: ASSERT_TRUE(exists && S_ISCHR(link.st_mode)); break;
        case report_path::standard_output: {
            // The verdict is printed on the same stream before the report, so the report starts at
            // the first "{" that is followed by a newline. All text from there to the end is taken
            // as the report, so anything printed after it fails the check.
            size_t report = out.find("{\n");
            EXPECT_EQ(report != std::string::npos, reported) << out;
            if (reported)
                expect_json_report(out.substr(report));
            break;
        }
        }
    }

    void expect_report_or(const std::string &text, bool reported, const std::string &otherwise)
    {
        if (reported)
            expect_json_report(text);
        else
            EXPECT_EQ(text, otherwise);
    }

    // The whole report, valid against the program's schema.
    void expect_json_report(const std::string &text)
    {
        // Has to be fatal: with fewer than two characters the subtraction on the next line would
        // wrap around and substr would throw.
        ASSERT_GE(text.size(), 2u) << text;
        EXPECT_EQ(text.substr(text.size() - 2), "}\n") << text;
        // The text may have come from a FIFO or from standard output, so it is put in a file for
        // the parser. The stream is a temporary and is closed at the end of this statement, so the
        // file is complete before the parser starts.
        std::ofstream(file("as-read.json")) << text;
        tool_run valid = run(PYTHON3, {REPORT_FACTS, "--valid-json", file("as-read.json")});
        EXPECT_EQ(valid.status, 0) << valid.err;
    }

    // Temporary files are named with a dot first, beside the report.
    std::vector<std::string> hidden_files() const
    {
        // Also asked after kill -9, where the program gets no chance to tidy up. For the list to
        // be empty then, no temporary file may have a name in this directory while the card is
        // being driven.
        std::vector<std::string> hidden;
        for (const auto &entry : std::filesystem::directory_iterator(dir_))
            if (entry.path().filename().string()[0] == '.')
                hidden.push_back(entry.path().filename());
        return hidden;
    }

    // The directory as at the start, for the next case.
    void clear()
    {
        // The descriptor is set back to -1 after closing because TearDown calls this again, and by
        // then its number could belong to another file. Only the entries are removed; the
        // directory itself is needed for the next case.
        if (reader_ >= 0)
            close(reader_);
        reader_ = -1;
        for (const auto &entry : std::filesystem::directory_iterator(dir_))
            std::filesystem::remove_all(entry.path());
    }

    // Runs after a failed assertion too, when a case stopped before its own clear(), so a FIFO's
    // reader does not stay open into the next test.
    void TearDown() override
    {
        clear();
        check_tool::TearDown();
    }

    int reader_ = -1;
};

TEST_F(report_paths, change_only_with_a_complete_report_on_every_way_a_run_ends)
{
    const report_path_case kinds[] = {
        {"a new file", report_path::new_file},         {"an earlier report", report_path::earlier_report},
        {"a symlink", report_path::symlink},           {"a FIFO", report_path::fifo},
        {"a device", report_path::device},             {"/dev/stdout", report_path::standard_output},
    };
    // Each ending is tried with each kind of path, except that the one marked regular_only runs
    // with two kinds: 10 times 6 and 2 more, 62 runs in all. Only the first two rows reach a
    // verdict, and only they may leave reports, whatever the exit status says about the card.
    const run_ending endings[] = {
        {"a good card", {"--passes", "1"}, 0, true},
        {"a faulty card", {"--passes", "1", "--fault", "stuck0:L5"}, 1, true},
        {"no card", {"--device", "none"}, 3, false},
        {"no I/O address", {"--bar", "2=0"}, 2, false},
        {"a refused port", {"--bar", "2=FEB01000"}, 2, false},
        {"the other report unwritable", {"--passes", "1", "--junit", "/dev/full"}, 2, false},
        {"the disk failing the other report", {"--passes", "1"}, 2, false, "fsync:error=EIO"},
        {"a report not put in place", {"--passes", "1"}, 2, false, "linkat,renameat:error=EACCES", 0, true},
        // A line that settles late keeps these runs going some seconds.
        {"SIGTERM", {"--passes", "1000", "--fault", "slow:L5=900"}, 128 + SIGTERM, false, "", SIGTERM},
        {"Ctrl-C", {"--passes", "1000", "--fault", "slow:L5=900"}, 128 + SIGINT, false, "", SIGINT},
        {"kill -9", {"--passes", "1000", "--fault", "slow:L5=900"}, 128 + SIGKILL, false, "", SIGKILL},
    };
    for (const auto &ending : endings) {
        for (const auto &kind : kinds) {
            // A FIFO, a device or standard output is written directly and not put in place by
            // linkat or renameat, so this failure would come when the report is already out. The
            // symlink is left out along with them.
            if (ending.regular_only && kind.kind != report_path::new_file &&
                kind.kind != report_path::earlier_report)
                continue;
            SCOPED_TRACE(std::string(kind.name) + ", " + ending.name);
            std::string path = make(kind.kind);
            std::vector<std::string> args{"--json", path, "--junit", file("junit.xml"), "--trace", file("trace")};
            args.insert(args.end(), ending.args.begin(), ending.args.end());
            std::string program = check_sim;
            if (!ending.injected.empty()) {
                // LeakSanitizer cannot work under ptrace, and would fail the run at its end.
                const char *sanitizer = getenv("ASAN_OPTIONS");
                std::string options = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
                // Puts strace's own options and the program's path in front of the check's
                // arguments, and strace becomes the program started. Its listing goes to /dev/null
                // so that standard error holds the check's messages alone, and it ends with the
                // traced program's status, which is what finish() sees.
                args.insert(args.begin(), {"-f", "-o", "/dev/null", "-E", "ASAN_OPTIONS=" + options, "-e",
                                           "inject=" + ending.injected, check_sim});
                program = STRACE;
            }
            pid_t pid = start(program, args);
            if (ending.signal) {
                // Once the card is driven, nothing at the path has changed yet.
                for (int wait = 0; wait < 2000 && contents(file("trace")).empty(); ++wait)
                    usleep(10000);
                ASSERT_NE(contents(file("trace")), "");
                // Looks at the path while the run is still going, so a report that was started
                // early, or an earlier one that was removed first, would be caught here even if it
                // were put right later.
                expect_as_made(kind.kind, path, false, contents(file("stdout")));
                kill(pid, ending.signal);
            }
            tool_run check = finish(pid, ending.signal != 0);
            EXPECT_EQ(check.status, ending.status) << check.err;
            expect_as_made(kind.kind, path, ending.has_result, check.out);
            EXPECT_EQ(std::filesystem::exists(file("junit.xml")), ending.has_result);
            EXPECT_EQ(hidden_files(), std::vector<std::string>{});
            // Needed before the next case: a trace left behind would end the wait above before the
            // next card was driven, and an old junit.xml would be taken for one the next run
            // wrote.
            clear();
        }
    }
}

// A symlink that another user planted where a report is to go, in a folder
// where anyone may make names, with or without the sticky bit: as root, the
// check follows none of them, says so in one line before the card is touched
// and leaves what they point at as it was.
TEST_F(check_tool, follows_no_symlink_of_another_user_to_a_report)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants as nobody, which takes root";
    // The user ID that Linux systems commonly give to nobody. The number is used directly, so no
    // entry in the password file is needed.
    const uid_t nobody = 65534;
    const std::string victim_text = "root's own file\n";
    struct folder_case {
        const char *name;
        mode_t mode;
    } folders[] = {{"sticky", 01777}, {"not sticky", 0777}};
    struct link_case {
        const char *name;
        const char *option;
        bool to_existing;  // else dangling, at a name root would make
        bool as_folder;    // the link is the report's folder, not the report
    } links[] = {
        {"to root's file, as --json", "--json", true, false},
        {"dangling, as --junit", "--junit", false, false},
        {"dangling, as --json", "--json", false, false},
        {"as the report's folder", "--json", false, true},
    };
    for (const auto &folder : folders) {
        for (const auto &link : links) {
            SCOPED_TRACE(std::string(folder.name) + ", " + link.name);
            // Both folders are made afresh for each link, so neither a link nor a victim file from
            // the case before is found. The first holds the planted link, the second belongs to
            // root and holds what the link points at.
            std::filesystem::remove_all(file("shared"));
            std::filesystem::remove_all(file("root"));
            ASSERT_EQ(mkdir(file("shared").c_str(), 0700), 0);
            // The mode is set with chmod because mkdir's mode is cut by the umask: 0777 under the
            // common umask 022 would become 0755, and nobody could then not plant anything.
            ASSERT_EQ(chmod(file("shared").c_str(), folder.mode), 0);
            ASSERT_EQ(mkdir(file("root").c_str(), 0700), 0);
            // The test's directory was made with mode 0700. Without this, nobody could not pass
            // through it to the shared folder.
            ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
            std::string victim = file("root/victim");
            if (link.to_existing) {
                std::ofstream(victim) << victim_text;
                ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
            }
            std::string planted = file("shared/report");
            std::string target = link.as_folder ? file("root") : victim;
            // The link has to belong to nobody, and a link's owner is the user who makes it, so a
            // child process gives up root and plants it. The test itself stays root and runs the
            // check as root.
            pid_t planter = fork();
            if (planter == 0) {
                // The order matters: the groups and the group ID go first, since after setresuid
                // the process is no longer allowed to change them. All three user IDs are set, so
                // there is no way back to root in the child.
                bool planted_ok = setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 &&
                                  setresuid(nobody, nobody, nobody) == 0 &&
                                  symlink(target.c_str(), planted.c_str()) == 0;
                // _exit and not return or exit: the child is a copy of the test program and must
                // not go on with the tests, run exit handlers or write out buffers that the parent
                // will write too.
                _exit(planted_ok ? 0 : 1);
            }
            int planted_status = -1;
            ASSERT_EQ(waitpid(planter, &planted_status, 0), planter);
            ASSERT_EQ(planted_status, 0) << "nobody plants " << planted;
            // With the folder link the path goes through the link and ends in "victim", so it
            // names the same file in root's folder as the other rows do, with the link in the
            // middle of the path instead of at its end.
            std::string path = link.as_folder ? planted + "/victim" : planted;

            tool_run check = run(check_sim, {"--passes", "1", link.option, path, "--trace", file("trace")});
            EXPECT_EQ(check.status, 2) << check.out << check.err;
            EXPECT_EQ(lines_of(check.err).size(), 1u) << check.err;
            EXPECT_NE(check.err.find("symlink of another user"), std::string::npos) << check.err;
            EXPECT_EQ(contents(file("trace")), "") << "the card was touched";
            // An existing file has to keep its text, and a dangling link must not have caused the
            // file it names to be made. Either would mean that the link was followed.
            if (link.to_existing)
                EXPECT_EQ(contents(victim), victim_text);
            else
                EXPECT_FALSE(std::filesystem::exists(victim));
            std::filesystem::remove(file("trace"));
        }
    }
}

// A chain of the user's own symlinks to a report is followed as far as the
// kernel itself would follow one, 40 links, and refused one link further.
TEST_F(check_tool, a_report_path_through_as_many_symlinks_as_the_kernel_follows)
{
    for (int count : {40, 41}) {
        SCOPED_TRACE(std::to_string(count) + " symlinks");
        std::string chain = file("chain-" + std::to_string(count));
        ASSERT_EQ(mkdir(chain.c_str(), 0755), 0);
        // Builds l1 to l2 to l3 and so on, the last link pointing to report.json, which does not
        // exist yet. With a count of 40 the path l1 goes through exactly 40 links. The targets are
        // bare names, looked up in the folder of each link.
        for (int k = 1; k <= count; ++k) {
            std::string next = k == count ? "report.json" : "l" + std::to_string(k + 1);
            ASSERT_EQ(symlink(next.c_str(), (chain + "/l" + std::to_string(k)).c_str()), 0);
        }
        tool_run check = run(check_sim, {"--passes", "1", "--json", chain + "/l1", "--trace", file("trace")});
        // At the limit, the report has to arrive at the end of the chain. One link further the run
        // is refused with the system's own text for ELOOP, in one line, before the card is driven,
        // and the file at the end is not made.
        if (count == 40) {
            EXPECT_EQ(check.status, 0) << check.err;
            EXPECT_NE(contents(chain + "/report.json").find("\"result\""), std::string::npos);
        } else {
            EXPECT_EQ(check.status, 2) << check.err;
            EXPECT_EQ(lines_of(check.err).size(), 1u) << check.err;
            EXPECT_NE(check.err.find(strerror(ELOOP)), std::string::npos) << check.err;
            EXPECT_EQ(contents(file("trace")), "") << "the card was touched";
            EXPECT_FALSE(std::filesystem::exists(chain + "/report.json"));
        }
        std::filesystem::remove(file("trace"));
    }
}

// A report path that reaches the station's records (the store named by
// --db, the default store, the spool beside it, a file SQLite keeps beside
// one of them), by any spelling or link, is bad usage, said before the card
// is touched; the records stay as they were.
TEST_F(check_tool, a_report_never_takes_the_place_of_the_records)
{
    // Needs XDG_DATA_HOME set to a folder the tests may write to: the spool and the default store
    // are looked for there, not in the test's directory.
    const std::string spool_folder = std::string(getenv("XDG_DATA_HOME")) + "/tarnovelix";
    std::filesystem::create_directories(spool_folder);
    const std::string store = file("store.sqlite"), spool = spool_folder + "/spool.sqlite",
                      default_store = spool_folder + "/results.sqlite";
    const std::string held = "the records as they were\n";
    struct records_case {
        const char *name;
        const char *option;
        std::string path;  // made to reach the records, as link says
        std::string records;
        char link;  // 'h' a hard link to the records, 's' a symlink, '-' the path itself
    } cases[] = {
        {"the store by its own path", "--json", store, store, '-'},
        {"the store by another spelling", "--junit", dir_ + "/./../" + std::filesystem::path(dir_).filename().string() +
                                                        "/store.sqlite", store, '-'},
        {"a hard link to the store", "--junit", file("hard.xml"), store, 'h'},
        {"a symlink to the store", "--json", file("soft.json"), store, 's'},
        {"the spool", "--json", spool, spool, '-'},
        {"a symlink to the spool", "--junit", file("spool.xml"), spool, 's'},
        {"the default store", "--json", default_store, default_store, '-'},
        {"the spool's journal, not there", "--junit", spool + "-journal", spool, '-'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The three files are written again for each row, so a row starts from known contents
        // whatever the one before did. They hold plain text and no database, so any write to them
        // would show in the comparisons below.
        std::ofstream(store) << held;
        std::ofstream(spool) << held;
        std::ofstream(default_store) << held;
        if (c.link == 'h') {
            // A hard link can only be made within one file system. The row that uses it links the
            // store, which lies in the same directory as the link; the row for the spool, which
            // lies elsewhere, uses a symlink.
            ASSERT_EQ(link(c.records.c_str(), c.path.c_str()), 0);
        } else if (c.link == 's') {
            ASSERT_EQ(symlink(c.records.c_str(), c.path.c_str()), 0);
        }
        tool_run check =
            run(check_sim, {"--passes", "1", "--db", "sqlite:" + store, c.option, c.path, "--trace", file("trace")});
        EXPECT_EQ(check.status, 2) << check.out << check.err;
        EXPECT_EQ(lines_of(check.err).size(), 1u) << check.err;
        EXPECT_NE(check.err.find("names the station's records"), std::string::npos) << check.err;
        EXPECT_EQ(contents(file("trace")), "") << "the card was touched";
        EXPECT_EQ(contents(store), held);
        EXPECT_EQ(contents(spool), held);
        EXPECT_EQ(contents(default_store), held);
        // In its row the journal is named while it does not exist, so there is nothing to compare
        // it with; the check has to recognise it by name and not make it.
        EXPECT_FALSE(std::filesystem::exists(spool + "-journal"));
        // With '-' the path is the records themselves, or a file that is not there, so there is no
        // link to take away. A link left behind would be in the way if another row used its name.
        if (c.link != '-')
            std::filesystem::remove(c.path);
        std::filesystem::remove(file("trace"));
    }
    // These two lie outside the test's directory, so TearDown does not remove them. Left there as
    // plain text, they would be met by later runs that use the same data folder.
    std::filesystem::remove(spool);
    std::filesystem::remove(default_store);
}

// What XML and JSON must escape, and text beyond ASCII, read back as given.
TEST_F(check_tool, each_report_names_the_run_who_made_it_where_and_when)
{
    // Each name has characters with a meaning in XML or JSON, and four of the five go beyond ASCII
    // or contain spaces, which a serial number may not. The last literal is split because a hex
    // escape takes in all hex digits that follow: "\xBC" directly before "cke" would swallow the
    // "c".
    run_names names{"SN-0042/A&<>\"'", "J\xC3\xB6rg \"JB\" <Berg> & S\xC3\xB6hne", "line 3 & 4 \xE2\x80\x94 bench",
                    "P-100 <B> & \"C\"", "LB-1 \xE2\x80\x94 Br\xC3\xBC" "cke"};
    // Two clocks for two checks. The report's start is a time of day and is compared with time(),
    // while the duration is compared with the steady clock, which does not jump when the system's
    // time is set.
    time_t before = time(nullptr);
    auto began = std::chrono::steady_clock::now();
    tool_run check = run(check_sim, {"--passes", "2", "--serial", names.serial, "--operator", names.operator_name,
                                     "--station", names.station, "--part", names.part, "--fixture", names.fixture,
                                     "--junit", file("junit.xml"), "--json", file("report.json"), "--fault",
                                     "stuck1:U0"});
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    time_t after = time(nullptr);
    EXPECT_EQ(check.status, 1) << check.err;

    std::vector<std::string> facts = report_facts();
    std::vector<std::string> head = junit_head(names, 1, 2);
    // Has to be fatal, since the next line takes that many elements from the front of facts. The
    // lines after the head are not compared here; the table of faults covers them.
    ASSERT_GE(facts.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(facts.begin(), facts.begin() + long(head.size())), head);

    std::string json = contents(file("report.json"));
    std::smatch started, duration;
    ASSERT_TRUE(std::regex_search(json, started, std::regex("\"started\": \"([^\"]+)\"")));
    ASSERT_TRUE(std::regex_search(json, duration, std::regex("\"duration_seconds\": ([0-9.]+)")));
    struct tm utc_time = {};
    std::string started_text = started[1];
    // strptime returns the place where it stopped, which here is just after the dot. It has no
    // conversion for fractions of a second, so the milliseconds and the closing Z are matched on
    // their own below. A null result means that the date and time did not have this form.
    const char *milliseconds = strptime(started_text.c_str(), "%Y-%m-%dT%H:%M:%S.", &utc_time);
    ASSERT_NE(milliseconds, nullptr) << started[1];
    EXPECT_TRUE(std::regex_match(milliseconds, std::regex("[0-9]{3}Z"))) << started[1];
    // timegm reads the fields as UTC, as the Z says. mktime would take them as local time and be
    // off by the zone's difference. Both bounds are whole seconds, as is this value, so a start
    // within the same second still lies between them.
    time_t when = timegm(&utc_time);
    EXPECT_GE(when, before);
    EXPECT_LE(when, after);
    EXPECT_GT(std::stod(duration[1]), 0.0);
    EXPECT_LT(std::stod(duration[1]), wall) << "in seconds, within the run";
}

// A pair that fails in some passes only in one direction and not the same
// way in every pass in the other (whose steps all wait out the budget for
// the dead driver, reading the flaky line the more often); and a driver that
// fails in every pass, in the one direction it drives.
TEST_F(check_tool, each_direction_reports_its_verdict_and_the_passes_it_failed_in)
{
    // The seed is fixed so that the flaky contact fails in the same passes each time. The pass
    // numbers expected below belong to this seed and these faults, and have to be found anew if
    // either changes.
    tool_run check = run(check_sim, {"--passes", "6", "--seed", "1", "--fault", "flaky:L9", "--fault", "driver:U26",
                                     "--junit", file("junit.xml"), "--json", file("report.json")});
    EXPECT_EQ(check.status, 1) << check.err;
    std::vector<std::string> facts = report_facts({"--directions"});
    const std::string erratic = "erratic: what %s reads fits no wiring of the lines";
    auto reads = [&erratic](const char *line) {
        // Works on a copy, so the template keeps its "%s" for the next call. reads("U22") gives
        // "erratic: what U22 reads fits no wiring of the lines".
        std::string text = erratic;
        return text.replace(text.find("%s"), 2, line);
    };
    std::string l9_to_u22 = "intermittent: fails in 3 of 6 passes (1, 3 and 4); in pass 1: " + reads("U22");
    std::string u22_to_l9 =
        "intermittent: fails in 6 of 6 passes (1 to 6), not the same way each time; in pass 1: " + reads("L9");
    // The pairs come first, then their directions. The functions for drivers and receivers count
    // lines from 0 to 63 with the upper group from 32 on, so 32 + 26 is U26. Pair 5 has one
    // direction in the list, the one that U26 drives; the other is good. A pair counts a pass as
    // failed if either direction failed in it, so pair 9 has 6, not 3.
    const std::vector<std::string> expected{
        pair_label(5) + ": dead_driver | " + dead_driver(32 + 26) + ", failed in 6",
        pair_label(9) + ": intermittent | L9 to U22: " + l9_to_u22 + "; U22 to L9: " + u22_to_l9 + ", failed in 6",
        pair_label(5) + " U26 to L5: dead_driver | " + dead_driver(32 + 26) + " | failed in 6 of 6 passes: 1 to 6",
        pair_label(9) + " L9 to U22: intermittent | " + l9_to_u22 + " | failed in 3 of 6 passes: 1, 3 and 4",
        pair_label(9) + " U22 to L9: intermittent | " + u22_to_l9 + " | failed in 6 of 6 passes: 1 to 6",
    };
    std::vector<std::string> failing;
    // Keeps the lines about pairs and their directions that are not good. The suite, the
    // properties and the result line do not begin with "pair " and drop out.
    std::copy_if(facts.begin(), facts.end(), std::back_inserter(failing), [](const std::string &fact) {
        return fact.rfind("pair ", 0) == 0 && fact.find(": good") == std::string::npos;
    });
    EXPECT_EQ(failing, expected);
}

// On the host, from the card search's own view of the bus.
TEST_F(check_tool, the_host_check_names_the_card_found_by_its_configuration_space)
{
    fake_sysfs sysfs;
    std::string device = sysfs.add({"0000:03:00.0", 0x6666, 0x0003, {{}, {}, {0xE000, 0xE007, ioresource_io}}});
    std::string config = contents(device + "/config");
    // Offsets in the PCI configuration header: 08 is the revision, 2C and 2D the subsystem's
    // vendor, 2E and 2F its ID. Two-byte fields have the low byte first, so 34 12 reads as 1234
    // and 78 56 as 5678, the values expected in the report.
    const std::pair<int, uint8_t> identity[] = {{0x08, 0x2A}, {0x2C, 0x34}, {0x2D, 0x12}, {0x2E, 0x78}, {0x2F, 0x56}};
    for (const auto &byte : identity)
        config[size_t(byte.first)] = char(byte.second);
    std::ofstream(device + "/config", std::ios::binary | std::ios::trunc) << config;

    tool_run check = run(check_host, {"--passes", "1", "--station", "bench", "--json", file("report.json"), "--junit",
                                      file("junit.xml")});
    ASSERT_EQ(check.status, 1) << check.err;  // the file behind the ports is no loopback
    std::vector<std::string> facts = report_facts();
    // Only the facts that come from the bus and the program's name are looked for, each as a whole
    // line. The rest of the report depends on what the ports happened to give and is not compared.
    for (const char *fact : {"property program=tarnovelix-check", "property pci_address=0000:03:00.0",
                             "property vendor_id=6666", "property device_id=0003",
                             "property subsystem_vendor_id=1234", "property subsystem_id=5678",
                             "property revision=2A", "property io_base=E000"})
        EXPECT_NE(std::find(facts.begin(), facts.end(), fact), facts.end()) << fact;
}

// A disk that fills while the reports are written: a tmpfs of four pages in
// a private mount namespace, one of them left free, less than a report needs.
TEST_F(report_paths, a_full_disk_keeps_the_earlier_report)
{
    // Tries a mount namespace with a command that does nothing, so that a machine which does not
    // allow one skips the test instead of failing it.
    if (run("/usr/bin/unshare", {"-m", "true"}).status != 0)
        GTEST_SKIP() << "no mount namespace to be had here (it needs root)";
    std::string disk = file("disk");
    std::filesystem::create_directory(disk);
    // Of the 16 KiB, four pages of 4 KiB, the earlier report takes one and the filler two, which
    // leaves one. Status 99 tells a failed mount from a failed check. The check's status is
    // printed and not returned, so the script can go on to show the report and the folder's
    // contents.
    const char *script = "mount -t tmpfs -o size=16k tmpfs \"$1\" || exit 99\n"
                         "printf 'an earlier report\\n' > \"$1/report.json\"\n"
                         "head -c 8192 /dev/zero > \"$1/filler\"\n"
                         "\"$2\" --passes 1 --json \"$1/report.json\" --junit \"$1/junit.xml\" 2>&1\n"
                         "echo \"status $?\"\n"
                         "cat \"$1/report.json\"\n"
                         "ls -A \"$1\"\n";
    // The word "sh" after the script becomes $0, so disk is $1 and the program $2. The mount is
    // seen only inside the namespace and goes away with it, so the folder outside stays empty and
    // can be removed as usual.
    tool_run full = run("/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c", script, "sh", disk, check_sim});
    EXPECT_EQ(full.status, 0) << full.err;
    // The whole output is compared: one error, status 2, the earlier text unchanged, and a listing
    // with neither a junit.xml nor a temporary file left on the full disk.
    EXPECT_EQ(full.out, "tarnovelix-check-sim: cannot write the report of --junit to '" + disk +
                            "/junit.xml' (No space left on device)\n"
                            "status 2\n"
                            "an earlier report\n"
                            "filler\n"
                            "report.json\n");
}

// A new report takes the mode the umask leaves; one that replaces an earlier
// report keeps its mode, less set-user-ID and set-group-ID, and, run as root,
// its owner.
TEST_F(report_paths, a_report_takes_the_mode_and_owner_users_expect)
{
    struct mode_case {
        const char *name;
        mode_t earlier_mode;  // 0: no earlier report
        uid_t earlier_owner;
        mode_t mode;
        uid_t owner;
    };
    const uid_t nobody = 65534;
    const mode_case cases[] = {
        {"a new file under umask 002", 0, 0, 0664, geteuid()},
        {"an earlier report, set-user-ID and set-group-ID", 06775, geteuid(), 0775, geteuid()},
        {"an earlier report of another user, replaced by root", 0640, nobody, 0640, nobody},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        // Giving a file to another user takes root, so this row is passed over for anyone else
        // while the other two still run.
        if (each.earlier_owner != geteuid() && geteuid() != 0)
            continue;
        std::string path = file("report.json");
        if (each.earlier_mode) {
            std::ofstream(path) << earlier;
            // The owner is set before the mode because chown may clear the set-user-ID and
            // set-group-ID bits, and the row with 06775 needs them present when the check starts.
            ASSERT_EQ(chown(path.c_str(), each.earlier_owner, each.earlier_owner), 0);
            ASSERT_EQ(chmod(path.c_str(), each.earlier_mode), 0);
        }
        // The umask is inherited by the check, which is why it is changed here in the test's own
        // process, and it is put back as soon as the run is over. A new file asked for with 0666
        // then gets 0664.
        mode_t mask = umask(002);
        tool_run check = run(check_sim, {"--passes", "1", "--json", path, "--junit", file("junit.xml")});
        umask(mask);
        EXPECT_EQ(check.status, 0) << check.err;
        struct stat report;
        ASSERT_EQ(lstat(path.c_str(), &report), 0);
        // The mask drops the file type and keeps the permission bits along with set-user-ID,
        // set-group-ID and sticky. Comparing 0777 alone would miss a 06000 carried over from the
        // earlier report.
        EXPECT_EQ(report.st_mode & 07777, each.mode);
        EXPECT_EQ(report.st_uid, each.owner);
        expect_json_report(contents(path));
        clear();
    }
}

TEST_F(check_tool, standard_descriptors_closed_at_start_are_taken_by_no_report)
{
    // A newly opened file takes the lowest free descriptor. With 1 closed at the start, a report
    // could become descriptor 1 and receive the verdict in its middle; with 2 closed, the same
    // could happen with error messages.
    const std::vector<int> closed_sets[] = {{1}, {2}, {0, 1, 2}};
    for (const auto &closed : closed_sets) {
        SCOPED_TRACE("closed: " + testing::PrintToString(closed));
        tool_run check = run(check_sim, {"--passes", "1", "--json", file("report.json"), "--junit", file("junit.xml")},
                             {false, -1, {}, closed});
        EXPECT_EQ(check.status, 0);
        // Read by the parsers: neither holds the verdict nor anything else.
        std::vector<std::string> facts = report_facts();
        ASSERT_FALSE(facts.empty());
        // One line is enough here: both files went through their parsers in report_facts, which
        // fails on text that is no valid XML or JSON.
        EXPECT_EQ(facts[0], junit_head({}, 0, 1)[0]);
    }
}

TEST_F(check_tool, a_verdict_that_cannot_be_written_fails_the_run_and_keeps_the_reports_back)
{
    // Each write to /dev/full fails with "No space left on device". Since the report is missing
    // afterwards, the verdict has to be written out before the reports are put in place: a line
    // that cannot see the verdict should find no report either.
    tool_run check = run(check_sim, {"--passes", "1", "--json", file("report.json")}, {false, -1, "/dev/full", {}});
    EXPECT_EQ(check.err, "tarnovelix-check-sim: cannot write the verdict to standard output (No space left on device)\n");
    EXPECT_EQ(check.status, 2);
    EXPECT_FALSE(std::filesystem::exists(file("report.json")));
}

TEST_F(check_tool, bad_usage_names_the_option_and_what_is_accepted)
{
    // Made without a reader, unlike the FIFO in the tests of report paths, so that the row with
    // --json has something to be refused.
    ASSERT_EQ(mkfifo(file("unread").c_str(), 0600), 0);
    struct {
        std::string program;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {check_host, {"--passes", "0"}, "tarnovelix-check: bad value '0' for --passes: expected a whole number from 1 to 1000000"},
        {check_host, {"--passes=1000001"}, "tarnovelix-check: bad value '1000001' for --passes: expected a whole number from 1 to 1000000"},
        {check_sim, {"--passes", "+3"}, "tarnovelix-check-sim: bad value '+3' for --passes: expected a whole number from 1 to 1000000"},
        {check_sim, {"--passes", "3x"}, "tarnovelix-check-sim: bad value '3x' for --passes: expected a whole number from 1 to 1000000"},
        {check_sim, {"--passes"}, "tarnovelix-check-sim: --passes needs a value; see --help"},
        {check_host, {"--junit", "/nonexistent/junit.xml"},
         "tarnovelix-check: bad value '/nonexistent/junit.xml' for --junit: cannot open it to write (No such file or directory)"},
        {check_host, {"--json", dir_}, "tarnovelix-check: bad value '" + dir_ + "' for --json: cannot open it to write (Is a directory)"},
        {check_sim, {"--json", file("unread")},
         "tarnovelix-check-sim: bad value '" + file("unread") + "' for --json: cannot open it to write (a FIFO that nobody reads)"},
        {check_host, {"--junit", file("r.json"), "--json", dir_ + "/./r.json"},
         "tarnovelix-check: --junit and --json name the same file '" + dir_ + "/./r.json'"},
        {check_sim, {"--junit=/dev/stdout", "--json=/dev/stdout", "--device", "none"},
         "tarnovelix-check-sim: --junit and --json name the same file '/dev/stdout'"},
        {check_host, {"--serial", ""},
         "tarnovelix-check: bad value '' for --serial: expected 1 to 64 printable ASCII characters without spaces"},
        {check_host, {"--serial", "SN 42"},
         "tarnovelix-check: bad value 'SN 42' for --serial: expected 1 to 64 printable ASCII characters without spaces"},
        {check_host, {"--serial=SN\x1B[2J"},
         "tarnovelix-check: bad value 'SN\\x1B[2J' for --serial: expected 1 to 64 printable ASCII characters without spaces"},
        {check_sim, {"--serial", "S\xC3\xB6"},
         "tarnovelix-check-sim: bad value 'S\xC3\xB6' for --serial: expected 1 to 64 printable ASCII characters without spaces"},
        {check_sim, {"--serial", std::string(65, '7')},
         "tarnovelix-check-sim: bad value '" + std::string(65, '7') +
             "' for --serial: expected 1 to 64 printable ASCII characters without spaces"},
        {check_host, {"--operator", "  "}, "tarnovelix-check: bad value '  ' for --operator: expected 1 to 64 printable characters"},
        {check_host, {"--operator", "Ann\tBerg"},
         "tarnovelix-check: bad value 'Ann\\x09Berg' for --operator: expected 1 to 64 printable characters"},
        {check_sim, {"--station", "bench \xC3"},
         "tarnovelix-check-sim: bad value 'bench \xEF\xBF\xBD' for --station: expected 1 to 64 printable characters"},
        {check_sim, {"--operator", "\xFF"},
         "tarnovelix-check-sim: bad value '\xEF\xBF\xBD' for --operator: expected 1 to 64 printable characters"},
        {check_sim, {"--station", "\xC2\x85"},
         "tarnovelix-check-sim: bad value '\\u0085' for --station: expected 1 to 64 printable characters"},
        {check_sim, {"--station", "\xE0\x80\xAF"},
         "tarnovelix-check-sim: bad value '\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD' for --station: expected 1 to 64 printable characters"},
        // Past U+10FFFF, and a UTF-16 surrogate: neither is a character.
        {check_sim, {"--operator", "\xF4\x90\x80\x80"},
         "tarnovelix-check-sim: bad value '\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD' for --operator: expected 1 to 64 printable characters"},
        {check_sim, {"--station", "\xED\xA0\x80"},
         "tarnovelix-check-sim: bad value '\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD' for --station: expected 1 to 64 printable characters"},
        {check_sim, {"--station", repeated("\xC3\xB6", 65)},
         "tarnovelix-check-sim: bad value '" + repeated("\xC3\xB6", 65) + "' for --station: expected 1 to 64 printable characters"},
        {check_host, {"--part", ""}, "tarnovelix-check: bad value '' for --part: expected 1 to 64 printable characters"},
        {check_sim, {"--lot", std::string(65, 'W')},
         "tarnovelix-check-sim: bad value '" + std::string(65, 'W') + "' for --lot: expected 1 to 64 printable characters"},
        {check_sim, {"--revision", "B\x7F"},
         "tarnovelix-check-sim: bad value 'B\\x7F' for --revision: expected 1 to 64 printable characters"},
        {check_sim, {"--fixture", "   "},
         "tarnovelix-check-sim: bad value '   ' for --fixture: expected 1 to 64 printable characters"},
        {check_host, {"--fixture-limit", "0", "--fixture", "LB-1"},
         "tarnovelix-check: bad value '0' for --fixture-limit: expected a whole number from 1 to 999999999"},
        {check_sim, {"--fixture", "LB-1", "--fixture-limit", "1000000000"},
         "tarnovelix-check-sim: bad value '1000000000' for --fixture-limit: expected a whole number from 1 to 999999999"},
        {check_sim, {"--fixture-limit", "100"}, "tarnovelix-check-sim: --fixture-limit needs --fixture, the fixture it counts"},
        {check_host, {"--fault", "stuck0:L5"},
         "tarnovelix-check: unknown option '--fault': accepted are --passes N, --junit FILE, --json FILE, --serial TEXT, "
         "--operator TEXT, --station TEXT, --part TEXT, --revision TEXT, --lot TEXT, --fixture TEXT, --fixture-limit N, "
         "--db URL, --no-record, --marginal-fails, --progress-fd FD, --card ADDRESS, --help and --version"},
        {check_host, {"now"},
         "tarnovelix-check: unknown option 'now': accepted are --passes N, --junit FILE, --json FILE, --serial TEXT, "
         "--operator TEXT, --station TEXT, --part TEXT, --revision TEXT, --lot TEXT, --fixture TEXT, --fixture-limit N, "
         "--db URL, --no-record, --marginal-fails, --progress-fd FD, --card ADDRESS, --help and --version"},
        {check_host, {"--card", "0000:00:0b.0\n"},
         "tarnovelix-check: bad value '0000:00:0b.0?' for --card: expected a PCI address such as 0000:00:0b.0 or "
         "00:0b.0 (bus 00 to ff, device 00 to 1f, function 0 to 7)"},
        {check_sim, {"--card", "00:0b.8"},
         "tarnovelix-check-sim: bad value '00:0b.8' for --card: expected a PCI address such as 0000:00:0b.0 or "
         "00:0b.0 (bus 00 to ff, device 00 to 1f, function 0 to 7)"},
        {check_host, {"--card"}, "tarnovelix-check: --card needs a value; see --help"},
        {check_sim, {"--verbose"}, "tarnovelix-check-sim: unknown option '--verbose'; see --help"},
        // Standard error is no place for progress lines, nor a descriptor not open.
        {check_sim, {"--progress-fd", "2"},
         "tarnovelix-check-sim: bad value '2' for --progress-fd: expected an open file descriptor from 3 up"},
        {check_sim, {"--progress-fd", "999"},
         "tarnovelix-check-sim: bad value '999' for --progress-fd: expected an open file descriptor from 3 up"},
        {check_sim, {"--fault", "stuck2:L5"},
         "tarnovelix-check-sim: bad value 'stuck2:L5' for --fault: expected [K:]SPEC, card K 1 to 8 and SPEC stuck0:LINE, "
         "stuck1:LINE, open:LINE, short:LINE+LINE, driver:LINE, receiver0:LINE, receiver1:LINE, flaky:LINE or "
         "slow:LINE=US, LINE L0..L31 or U0..U31, US 1 to 1000000"},
        {check_sim, {"--card", "00:0b"},
         "tarnovelix-check-sim: bad value '00:0b' for --card: expected a PCI address such as 0000:00:0b.0 or 00:0b.0 "
         "(bus 00 to ff, device 00 to 1f, function 0 to 7)"},
        {check_sim, {"--cards", "9"}, "tarnovelix-check-sim: bad value '9' for --cards: expected a whole number from 1 to 8"},
        {check_sim, {"--fault", "3:open:L5", "--cards", "2"},
         "tarnovelix-check-sim: bad value '3:open:L5' for --fault: no card 3 on a bus of 2 (--cards N puts up to 8 "
         "cards there)"},
        {check_sim, {"--trace", "/nonexistent/trace"},
         "tarnovelix-check-sim: bad value '/nonexistent/trace' for --trace: cannot open it to append (No such file or directory)"},
    };
    for (const auto &c : cases) {
        tool_run check = run(c.program, c.args);
        // Compared with its newline, so the message has to be a single line and nothing may follow
        // it, such as a usage text.
        EXPECT_EQ(check.err, c.error + "\n");
        EXPECT_EQ(check.out, "");
        EXPECT_EQ(check.status, 2);
    }
    // The path was named by two options and refused for it. The refusal has to come without the
    // file having been made.
    EXPECT_FALSE(std::filesystem::exists(file("r.json")));
}

// The bounds themselves are taken: each run goes as far as the missing card.
TEST_F(check_tool, values_at_the_bounds_are_accepted)
{
    // The counterpart of the refusals above, one step inside each limit: 64 characters where 65
    // are refused, also when they take 128 bytes, and 999999999 where 1000000000 is refused.
    const std::vector<std::string> cases[] = {
        {"--passes", "1"},
        {"--passes=1000000"},
        {"--serial", std::string(64, '7')},
        {"--serial", "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
        {"--operator", std::string(64, 'o')},
        {"--operator", repeated("\xC3\xB6", 64)},
        {"--station", repeated("\xC3\xB6", 64)},
        {"--part", std::string(64, 'p'), "--revision", "B", "--lot", repeated("\xC3\xB6", 64)},
        {"--fixture", std::string(64, 'f'), "--fixture-limit", "999999999"},
    };
    for (auto args : cases) {
        SCOPED_TRACE(args[0]);
        // Each row is copied by the loop so that this can be added. With no card on the bus the
        // run stops at the search with status 3, which shows that the option was accepted, and a
        // million passes are not carried out.
        args.insert(args.end(), {"--device", "none"});
        tool_run check = run(check_sim, args);
        EXPECT_EQ(check.out, "Can not find PCI-Tarnovelix card.\n");
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(check.status, 3);
    }
}

// --json /dev/stderr with standard error appended to a log (2>>log): the
// report goes after the log's earlier lines, which stay.
TEST_F(check_tool, a_report_to_standard_error_keeps_what_the_log_held)
{
    std::string log = file("log");
    std::ofstream(log) << "an earlier line\n";
    // O_APPEND is what the shell's 2>> sets. O_CLOEXEC closes this descriptor in the program
    // started, which gets the log only as its standard error.
    int appended = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appended, 0);
    tool_run check = run(check_sim, {"--passes", "1", "--json", "/dev/stderr"}, {false, appended, {}, {}});
    close(appended);
    EXPECT_EQ(check.status, 0);
    std::string held = contents(log);
    // Opening /dev/stderr anew on Linux gives a regular file with its own position, at the start,
    // so a plain write there would run over the log's earlier line. The report has to begin
    // directly after that line; the verdict is not in between, as it goes to standard output.
    ASSERT_EQ(held.rfind("an earlier line\n{\n", 0), 0u) << held.substr(0, 200);
    std::ofstream(file("report.json")) << held.substr(held.find('{'));
    tool_run valid = run(PYTHON3, {REPORT_FACTS, "--valid-json", file("report.json")});
    EXPECT_EQ(valid.status, 0) << valid.err;
}

// The progress descriptor's lines, once the check has ended.
struct progress_pipe {
    // Used in a fixed order: make it, pass writer to one run, wait for that run to end, then call
    // lines() once, which closes both descriptors. Nothing reads during the run, so the lines have
    // to fit in the pipe's buffer; 44 short ones take a few hundred bytes.
    int ends[2] = {-1, -1};
    int writer = -1;
    progress_pipe()
    {
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        // The copy lacks the close-on-exec flag that pipe2 set, so the check inherits it under the
        // same number. The lowest number allowed is 3, as --progress-fd accepts nothing below. The
        // first writing end is then closed, so that one copy remains here.
        writer = fcntl(ends[1], F_DUPFD, 3);  // inherited, the read end not
        close(ends[1]);
    }
    std::vector<std::string> lines()
    {
        // Has to come before the reading: as long as this process holds a writing end itself,
        // read() would wait for more and not report the end.
        close(writer);
        std::string text;
        char buffer[4096];
        for (ssize_t count; (count = read(ends[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, size_t(count));
        close(ends[0]);
        return lines_of(text);
    }
};

// The progress as the station reads it: "DONE TOTAL" lines, DONE rising to
// TOTAL, 22 steps a pass (11 patterns each way); and a reader that has gone
// changes nothing of the run.
TEST_F(check_tool, progress_on_a_descriptor_of_its_own)
{
    progress_pipe progress;
    tool_run check = run(check_sim, {"--passes", "2", "--no-record", "--progress-fd", std::to_string(progress.writer)});
    EXPECT_EQ(check.status, 0) << check.err;
    std::vector<std::string> lines = progress.lines();
    ASSERT_FALSE(lines.empty());
    // Starting from 0 and asking for a strict rise means that no line repeats a count or goes
    // back. Not each step needs a line of its own, but the last one has to reach the total, 44 for
    // two passes.
    long last_done = 0;
    for (const auto &line : lines) {
        long done = 0, total = 0;
        ASSERT_EQ(sscanf(line.c_str(), "%ld %ld", &done, &total), 2) << line;
        EXPECT_EQ(total, 2 * 22) << line;
        EXPECT_GT(done, last_done) << line;
        last_done = done;
    }
    EXPECT_EQ(last_done, 2 * 22);

    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    int writer = fcntl(ends[1], F_DUPFD, 3);
    close(ends[1]);
    // With the reading end closed before the run, each write to the pipe fails, and by default
    // raises SIGPIPE, which ends a process. Status 0 and the same output as before show that the
    // check goes on all the same.
    close(ends[0]);
    tool_run unread = run(check_sim, {"--passes", "2", "--no-record", "--progress-fd", std::to_string(writer)});
    close(writer);
    EXPECT_EQ(unread.status, 0);
    EXPECT_EQ(unread.err, "");
    EXPECT_EQ(lines_of(unread.out), lines_of(check.out));
}


// A line that settles 400 us late on a card that is otherwise good: the
// card passes, the pair named marginal in every report and on the progress
// descriptor; the trace's times show the line's late edges; with
// --marginal-fails the pair fails.
TEST_F(check_tool, a_line_that_settles_late_is_named_marginal)
{
    progress_pipe progress;
    tool_run check = run(check_sim, {"--passes", "2", "--fault", "slow:L5=400", "--trace", file("trace"), "--json",
                                     file("report.json"), "--junit", file("junit.xml"), "--progress-fd",
                                     std::to_string(progress.writer)});
    EXPECT_EQ(check.status, 0) << check.err;
    std::vector<std::string> out = lines_of(check.out);
    // The marginal pair has a line of its own before the verdict. The 400 us lie beyond the 250 us
    // that mark a pair as marginal but within the budget of 1000 us given in the report, so the
    // pair is still good and the status 0.
    ASSERT_EQ(out.size(), 2u) << check.out;
    EXPECT_TRUE(std::regex_match(out[0], std::regex("marginal: pair 05 \\(L5-U26\\) settles only after (3[89][0-9]) us "
                                                    "from L5 to U26 and (3[89][0-9]) us from U26 to L5, beyond 250 us")))
        << out[0];
    EXPECT_EQ(out[1], "PASS card at D000: 32 of 32 line pairs good, 1 of them marginal, 2 passes");
    std::vector<std::string> progress_lines = progress.lines();
    ASSERT_FALSE(progress_lines.empty());
    // Follows the counts as the last line, so a reader of this descriptor has to be ready for
    // lines that are not two numbers.
    EXPECT_EQ(progress_lines.back(), "marginal 05");

    std::vector<std::string> facts = report_facts();
    // The ", marginal" at the end is the only difference from an ordinary good pair. Pair 4,
    // beside it, is checked to be without it.
    EXPECT_NE(std::find(facts.begin(), facts.end(), pair_label(5) + ": good, failed in 0, marginal"), facts.end());
    EXPECT_NE(std::find(facts.begin(), facts.end(), pair_label(4) + ": good, failed in 0"), facts.end());
    std::string json = contents(file("report.json"));
    EXPECT_NE(json.find("\"marginal_beyond_micros\": 250"), std::string::npos);

    // L5's level is the AND of its latch (bit 5 of D000) and U26's (bit 10 of
    // D006), joined to it. After a write that changes it, the reads of D000
    // give its old level until 400 us have gone, then the new one. (A change
    // back before then is left out.)
    int l5_latch = 0, u26_latch = 0, level = 0, old_level = 0, edges_seen = 0;
    uint64_t changed = 0;
    bool from_settled = true;
    for (const auto &line : lines_of(contents(file("trace")))) {
        unsigned long long micros;
        char op;
        unsigned port, value;
        ASSERT_EQ(sscanf(line.c_str(), "%llu %c %x %x", &micros, &op, &port, &value), 4) << line;
        // Only two ports hold a latch of this pair. L5 is bit 5 of the lower group's low word at
        // D000; U26 is bit 26 - 16 = 10 of the upper group's high word at D006. The conditional
        // picks the variable that is assigned.
        if (op == 'W' && (port == 0xD000 || port == 0xD006)) {
            (port == 0xD000 ? l5_latch : u26_latch) = int(value >> (port == 0xD000 ? 5 : 10) & 1);
            // A write that leaves the AND unchanged starts no new wait. One that changes it first
            // notes whether the previous change had settled: if not, the line may not have reached
            // the earlier level, and what it reads until the new one settles cannot be foretold.
            if ((l5_latch & u26_latch) != level) {
                from_settled = micros >= changed + 400;
                old_level = level;
                level = l5_latch & u26_latch;
                changed = micros;
            }
        } else if (op == 'R' && port == 0xD000) {
            // For a change at 1000 us from 0 to 1, the reads of D000 before 1400 have to give 0
            // and those from 1400 on have to give 1. Reads after a change that came too early are
            // skipped until the line has settled again.
            bool settled = micros >= changed + 400;
            if (settled || from_settled) {
                EXPECT_EQ(int(value >> 5 & 1), settled ? level : old_level) << line;
            }
            // Counts an edge at the first settled read that shows the new level. Setting old_level
            // to the new level just after keeps further reads from counting the same edge again.
            // The total, checked after the loop, guards against a trace in which no comparison was
            // made.
            edges_seen += settled && old_level != level && (int(value >> 5 & 1) == level);
            if (settled)
                old_level = level;
        }
    }
    EXPECT_GT(edges_seen, 20) << "both edges, every pass";

    // Failing, the pair counts each pass it was marginal in, in each direction.
    for (const char *passes : {"1", "3"}) {
        SCOPED_TRACE(passes);
        const bool one = std::string(passes) == "1";
        tool_run failing = run(check_sim, {"--passes", passes, "--fault", "slow:L5=400", "--marginal-fails", "--json",
                                           file("report.json"), "--junit", file("junit.xml")});
        EXPECT_EQ(failing.status, 1);
        // Two forms are accepted because the measured times vary a little. If both directions give
        // the same number, the pair has one message for both; if they differ, each direction is
        // named with its own.
        EXPECT_TRUE(std::regex_match(lines_of(failing.out).at(0),
                                     std::regex("pair 05 \\(L5-U26\\): (marginal: its lines settle only after 3[89][0-9] "
                                                "us, beyond 250 us|L5 to U26: marginal: its lines settle only after "
                                                "3[89][0-9] us, beyond 250 us; U26 to L5: marginal: its lines settle "
                                                "only after 3[89][0-9] us, beyond 250 us)")))
            << failing.out;
        EXPECT_EQ(lines_of(failing.out).at(1),
                  std::string("FAIL card at D000: 31 of 32 line pairs good, ") + (one ? "1 pass" : "3 passes"));
        std::vector<std::string> failing_facts = report_facts({"--directions"});
        for (const char *way : {" L5 to U26", " U26 to L5"}) {
            std::string fact = pair_label(5) + way + ": marginal | ";
            // Found by its beginning, since the measured time in the middle is not known
            // beforehand. The end of the line is then compared on its own.
            auto found = std::find_if(failing_facts.begin(), failing_facts.end(),
                                      [&](const std::string &line) { return line.rfind(fact, 0) == 0; });
            ASSERT_NE(found, failing_facts.end()) << fact;
            const std::string counted = one ? " | failed in 1 of 1 pass: 1" : " | failed in 3 of 3 passes: 1 to 3";
            // std::min keeps the start of the substring from going below zero when the line is
            // shorter than the text looked for; the whole line is then compared, and fails with a
            // readable message.
            EXPECT_EQ(found->substr(found->size() - std::min(found->size(), counted.size())), counted) << *found;
        }
    }
}

TEST_F(check_tool, help_and_version)
{
    tool_run host_help = run(check_host, {"--help"});
    // Given after another option on purpose: --help has to win, without a check being run first.
    tool_run sim_help = run(check_sim, {"--passes", "2", "--help"});
    EXPECT_EQ(lines_of(host_help.out).at(0), "Usage: tarnovelix-check [OPTION]...");
    EXPECT_EQ(lines_of(sim_help.out).at(0), "Usage: tarnovelix-check-sim [OPTION]...");
    for (const char *said : {"--passes N", "--junit FILE", "--json FILE", "--help", "--version",
                             "no I/O address, card in use"}) {
        EXPECT_NE(host_help.out.find(said), std::string::npos) << said;
        EXPECT_NE(sim_help.out.find(said), std::string::npos) << said;
    }
    // The options that set up a simulated card must not be offered by the program that drives a
    // real one, so the host's help is searched for their absence and the other's for their
    // presence.
    EXPECT_EQ(host_help.out.find("simulated"), std::string::npos);
    EXPECT_NE(sim_help.out.find("The card is simulated"), std::string::npos);
    EXPECT_EQ(host_help.out.find("--fault"), std::string::npos);
    EXPECT_NE(sim_help.out.find("--fault [K:]SPEC"), std::string::npos);
    EXPECT_EQ(host_help.status, 0);
    EXPECT_EQ(sim_help.status, 0);

    EXPECT_EQ(run(check_host, {"--version"}).out, "tarnovelix-check 1.0.0\n");
    EXPECT_EQ(run(check_sim, {"--version"}).out, "tarnovelix-check-sim 1.0.0\n");
}

// Had any wait opened /dev/tty, a run without a controlling terminal would end
// with status 2.
TEST_F(check_tool, runs_without_a_terminal)
{
    // In a session of its own the run has no controlling terminal, so opening /dev/tty would fail
    // even if the tests were started from one.
    tool_run good = run(check_sim, {"--passes", "1"}, {true, -1, {}, {}});
    EXPECT_EQ(good.out, verdict_line(32, 1));
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(good.status, 0);

    tool_run faulty = run(check_sim, {"--passes", "1", "--fault", "open:U0"}, {true, -1, {}, {}});
    // U0 belongs to pair 31, L31-U0, since the numbers of a pair add up to 31. The pair's line and
    // the verdict are the whole output.
    EXPECT_EQ(faulty.out, pair_label(31) + ": " + open(31) + "\n" + verdict_line(31, 1));
    EXPECT_EQ(faulty.status, 1);
}

TEST_F(check_tool, shows_progress_only_on_a_terminal)
{
    // O_NOCTTY keeps the new terminal from becoming the controlling one of the test itself. This
    // descriptor is the side that sees what the check shows; grantpt and unlockpt have to be
    // called before the other side can be opened.
    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    int operator_side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(operator_side, 0);

    pid_t pid = start(check_sim, {"--passes", "2"}, {false, operator_side, {}, {}});
    // The check has its own copy by now. If this one stayed open, the terminal would still have a
    // user after the check ended, and the loop below would wait without end.
    close(operator_side);
    std::string shown;
    char bytes[4096];
    // Reading goes on while the check runs, so it cannot get stuck on a full terminal buffer;
    // waiting for its end first could do that. On Linux the read fails once the last user of the
    // other side has gone, which ends the loop.
    for (ssize_t count; (count = read(terminal, bytes, sizeof bytes)) > 0;)
        shown.append(bytes, size_t(count));  // until the check has closed its side
    close(terminal);
    tool_run check = finish(pid);

    EXPECT_EQ(check.out, verdict_line(32, 2));
    EXPECT_EQ(check.status, 0);
    // The full bar is the name, " [", 40 marks and "] 100%": 2 + 40 + 6 = 48 characters after the
    // name. That is the width that has to be blanked at the end.
    EXPECT_NE(shown.find("tarnovelix-check-sim [" + std::string(40, '#') + "] 100%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("]  50%"), std::string::npos) << shown;
    // The bar is cleared at the end.
    EXPECT_EQ(shown.substr(shown.rfind('\r', shown.size() - 2)),
              "\r" + std::string(std::string("tarnovelix-check-sim").size() + 48, ' ') + "\r");
}

// In a real terminal narrower than the widest bar: each update overwrites the
// one line, which never reaches the last column, and the bar is gone at the end.
TEST_F(check_tool, the_progress_bar_fits_a_narrow_terminal_on_one_line)
{
    // The widest bar is 20 characters of name and 48 more, 68 in all, so neither width has room
    // for it. At 16 columns not even the name fits.
    for (int columns : {40, 16}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        // A server of each width's own: the one killed for the last width may
        // still hold its socket while the next session is made.
        std::string tmux = "tmux -S " + file("tmux-" + std::to_string(columns)) + " -f /dev/null ";
        // A line that settles late: some milliseconds a pass, for the bar to be seen.
        std::string command =
            check_sim + " --passes 100 --fault slow:L5=900 >" + file("stdout") + "; echo ENDED; sleep 60";
        // The session runs detached with a pane of 8 rows. The command ends with a sleep so that
        // the pane, and the word ENDED in it, are still there to be captured after the check has
        // finished.
        ASSERT_EQ(system((tmux + "new-session -d -x " + std::to_string(columns) + " -y 8 '" + command + "'").c_str()), 0);
        std::set<std::string> bars;
        std::vector<std::string> rows;
        // Until the run ends, however long a loaded machine makes it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (std::chrono::steady_clock::now() < deadline) {
            rows.clear();
            FILE *capture = popen((tmux + "capture-pane -p").c_str(), "r");
            char row[512];
            while (capture && fgets(row, sizeof row, capture))
                rows.push_back(std::string(row, strcspn(row, "\n")));
            if (capture)
                pclose(capture);
            // The pane below the text is captured as empty rows, which are dropped here. What
            // remains says how many lines were used.
            while (!rows.empty() && rows.back().empty())
                rows.pop_back();
            // ENDED on the first row is also the proof that the bar was cleared and the cursor
            // went back to the start of its line: echo writes where the cursor stands.
            if (!rows.empty() && rows[0] == "ENDED")
                break;
            // A row as long as the pane is wide has reached the last column, from where the next
            // character would go to a new line and the bar could no longer be overwritten in
            // place.
            if (rows.size() > 1 || (!rows.empty() && rows[0].size() >= size_t(columns))) {
                ADD_FAILURE() << "more than one line, or one to the last column: " << testing::PrintToString(rows);
                break;
            }
            // A set keeps each different picture of the bar once, so its size tells how often the
            // bar was seen to change, however many captures were taken.
            if (!rows.empty())
                bars.insert(rows[0]);
            usleep(5000);
        }
        // Whether or not the server is still there, it is gone after this.
        [[maybe_unused]] int killed = system((tmux + "kill-server").c_str());
        // Also fails when the deadline passed or the loop was left for a bar that did not fit,
        // because the last capture then holds something else.
        EXPECT_EQ(rows, std::vector<std::string>{"ENDED"});
        EXPECT_GE(bars.size(), 3u) << "the bar was seen moving";
        EXPECT_NE(std::find_if(bars.begin(), bars.end(), [](const std::string &bar) { return bar.find("#") != std::string::npos; }), bars.end());
        // Only the last line is the verdict; the one before it names the marginal pair. The line
        // settles after 900 us, within the budget of 1000 us, so the card passes although each
        // change takes long enough for the bar to be seen.
        EXPECT_EQ(lines_of(contents(file("stdout"))).back(),
                  "PASS card at D000: 32 of 32 line pairs good, 1 of them marginal, 100 passes");
    }
}

} // namespace
