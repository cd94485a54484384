// The programs' command lines, read word by word: "--name" for a switch,
// "--name VALUE" or "--name=VALUE" for an option with a value. A name is
// matched whole, never abbreviated, and a word is read as an option only
// where the program asks for that option: each program keeps its own order
// (options anywhere, or before a command) and its own way with the words
// that are none of its options (handed on to the card's side, or refused).
#pragma once

#include <stdexcept>
#include <string>

// Bad usage, said in one line without the program's name.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An argument as an error line shows it: a control character as '?', so that
// the error stays one line, and a long one cut short, so that what follows it
// in the line still fits.
class shown_argument {
public:
    explicit shown_argument(const char *arg);
    const char *text() const { return text_; }

private:
    static const unsigned most_bytes = 64;
    char text_[most_bytes + sizeof "..."];
};

// "unknown option 'WORD'; see --help", the word as the message shows it.
usage_error unknown_option(const std::string &shown_word);

// --help and --version, which every program takes among its options.
enum class help_or_version { neither, help, version };

// Shows on standard output what was asked, the help (by show_help) or
// "PROGRAM VERSION", and ends the program with status 0, or 1 and a line on
// standard error when standard output cannot be written.
[[noreturn]] void answer_help_or_version(help_or_version asked, const char *program, void (*show_help)());

class command_line {
public:
    // The words after the program's name (argv[0]).
    command_line(int argc, char *const *argv);

    bool done() const { return next_ == count_; }
    // The word at hand, while not done().
    char *word() const { return words_[next_]; }
    // The word at hand, then on to the next.
    char *take() { return words_[next_++]; }

    // The word at hand is the switch `name`: moves past it.
    bool take_switch(const char *name);

    // The word at hand is the option `name`: moves past it and its value,
    // which *value then holds. Throws usage_error ("NAME needs a value") when
    // the line ends where the value should be.
    bool take_value(const char *name, const char **value);

    // The word at hand is --help or --version: moves past it and says which.
    help_or_version take_help_or_version();

private:
    char *const *words_;
    int count_;
    int next_ = 0;
};
