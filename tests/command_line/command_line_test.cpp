// The one reader of the programs' options: what a word is taken as, and the
// words it leaves to the program.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the reader makes of a line, as a program asks: --flag is a switch,
// --name and --named take a value; any other word is left as it is.
std::vector<std::string> read_line(std::vector<std::string> words)
{
    std::vector<char *> argv{const_cast<char *>("program")};
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    command_line line(int(argv.size()) - 1, argv.data());
    std::vector<std::string> taken;
    try {
        while (!line.done()) {
            const char *value;
            if (line.take_switch("--flag"))
                taken.push_back("switch");
            else if (line.take_value("--name", &value))
                taken.push_back("name=" + std::string(value));
            else if (line.take_value("--named", &value))
                taken.push_back("named=" + std::string(value));
            else
                taken.push_back("other " + std::string(line.take()));
        }
    } catch (const usage_error &e) {
        taken.push_back(std::string("error: ") + e.what());
    }
    return taken;
}

struct line_case {
    std::vector<std::string> words;
    std::vector<std::string> taken;
};

TEST(CommandLine, TakesEachWordAsTheProgramAsksForIt)
{
    const line_case cases[] = {
        {{}, {}},
        {{"--name", "a", "--named=b"}, {"name=a", "named=b"}},
        // A value that looks like an option is still the value.
        {{"--name", "--flag"}, {"name=--flag"}},
        {{"--name="}, {"name="}},
        {{"--name=x=y"}, {"name=x=y"}},
        // Names are matched whole, never abbreviated or extended.
        {{"--nam", "x"}, {"other --nam", "other x"}},
        {{"--namex=1"}, {"other --namex=1"}},
        {{"--flag=1", "--flags"}, {"other --flag=1", "other --flags"}},
        {{"-flag", "flag", "--flag"}, {"other -flag", "other flag", "switch"}},
        {{"--flag", "--name", "v", "rest"}, {"switch", "name=v", "other rest"}},
        {{"--named"}, {"error: --named needs a value; see --help"}},
        {{"--flag", "--name"}, {"switch", "error: --name needs a value; see --help"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_line(c.words), c.taken) << "the line's first word: " << (c.words.empty() ? "" : c.words[0]);
}

} // namespace
