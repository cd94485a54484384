// The options that name a run, each as the check reads it, as the station
// reads it and as the station gives it to the check that it starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "check/check_backend.h"
#include "check/check_options.h"
#include "check/value_rules.h"
#include "record/identity_options.h"
#include "station/station_backend.h"
#include "station/station_options.h"

// The card's side is not read here: only its names and help lines are asked for.
const char check_program[] = "tarnovelix-check-sim";
const char check_card_note[] = "";
void check_backend_help(FILE *) {}
const char station_program[] = "tarnovelix-station-sim";
const char station_check_program[] = "tarnovelix-check-sim";
void station_backend_help(FILE *) {}

namespace {

// A value each option takes, told apart from the others': a run id, which
// is a serial and a name too.
std::string value_of(size_t index)
{
    return "0a0a0a0a-0000-4000-8000-00000000000" + std::to_string(index);
}

// The program's options parsed from words, argv as main gets it; the
// options point into words, which the caller keeps.
template <typename Parse>
auto parsed(Parse parse, std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return parse(int(argv.size()) - 1, argv.data());
}

class identity_options_test : public ::testing::Test {
protected:
    // The station's progress pipe, as the check is given it on descriptor 3.
    void SetUp() override { ASSERT_EQ(dup2(open("/dev/null", O_WRONLY | O_CLOEXEC), 3), 3); }
};

TEST_F(identity_options_test, the_check_takes_each_into_its_field)
{
    std::vector<std::string> words{check_program, "--no-record"};
    for (size_t i = 0; i < std::size(identity_options); ++i) {
        words.push_back(identity_options[i].name);
        words.push_back(value_of(i));
    }
    check_options options = parsed(parse_check_options, words);
    for (size_t i = 0; i < std::size(identity_options); ++i)
        EXPECT_EQ(options.identity.*identity_options[i].field, value_of(i)) << identity_options[i].name;
    EXPECT_EQ(options.backend_args.size(), 2u) << "an identity option was left to the card's side";
}

// What the station takes for the shift, and what it knows of each card
// (the serial scanned, the operator signed in, the run's id), reaches the
// check whole: with --station and without it, when both take the host name.
TEST_F(identity_options_test, what_the_station_has_reaches_the_check_unchanged)
{
    for (bool station_given : {true, false}) {
        SCOPED_TRACE(station_given ? "--station given" : "no --station");
        std::vector<std::string> words{station_program};
        for (size_t i = 0; i < std::size(identity_options); ++i)
            if (identity_options[i].station_takes && (station_given || identity_options[i].field != &run_identity::station)) {
                words.push_back(identity_options[i].name);
                words.push_back(value_of(i));
            }
        station_options station = parsed(parse_station_options, words);
        EXPECT_EQ(station.backend_args.size(), 2u) << "an identity option was left to the card's side";
        EXPECT_EQ(station.station, station_given ? station.given.station : host_station_name());

        run_identity run = station.given;
        run.station = station.station;
        run.serial = "SN-0042";
        run.operator_name = "Ana";
        run.run_id = "0a0a0a0a-0000-4000-8000-0000000000ff";
        run.card.pci_address = "0000:00:0a.0";
        std::vector<std::string> check_words{check_program, "--no-record"};
        for (auto &word : check_arguments(station, run))
            check_words.push_back(word);
        check_options check = parsed(parse_check_options, check_words);
        for (const auto &option : identity_options) {
            EXPECT_EQ(check.identity.*option.field, run.*option.field) << option.name;
            if (option.station_takes && (station_given || option.field != &run_identity::station)) {
                EXPECT_FALSE((run.*option.field).empty()) << option.name << " not taken by the station";
            }
        }
    }
}

// The serial, the operator, the fixture and the run's id are the check's
// alone: given to the station they are left to the card's side, which
// refuses them, never taken for the whole shift.
TEST_F(identity_options_test, the_station_takes_only_those_of_its_shift)
{
    for (size_t i = 0; i < std::size(identity_options); ++i) {
        if (identity_options[i].station_takes)
            continue;
        SCOPED_TRACE(identity_options[i].name);
        std::vector<std::string> words{station_program, identity_options[i].name, value_of(i)};
        station_options station = parsed(parse_station_options, words);
        EXPECT_EQ(station.given.*identity_options[i].field, "");
        ASSERT_EQ(station.backend_args.size(), 4u);
        EXPECT_EQ(station.backend_args[1], std::string(identity_options[i].name));
    }
}

// A value that its rule refuses is refused by both programs in one message.
TEST_F(identity_options_test, both_programs_refuse_a_value_alike)
{
    for (const auto &option : identity_options) {
        SCOPED_TRACE(option.name);
        const std::string refused = " ";
        ASSERT_NE(option.problem(refused), "");
        std::string message = std::string("bad value ' ' for ") + option.name + ": " + option.problem(refused);
        std::vector<std::string> check_words{check_program, "--no-record", option.name, refused};
        EXPECT_EXIT(parsed(parse_check_options, check_words), ::testing::ExitedWithCode(2), message);
        if (option.station_takes) {
            std::vector<std::string> station_words{station_program, option.name, refused};
            EXPECT_EXIT(parsed(parse_station_options, station_words), ::testing::ExitedWithCode(2), message);
        }
    }
}

} // namespace
