/*
 * Reads the words after the program's name through one cursor, which a failed match leaves in
 * place, so a program can try its options in turn on the same word.
 */
#include "platform/command_line.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

shown_argument::shown_argument(const char *arg)
{
    size_t length = 0;
    for (; arg[length] && length < most_bytes; ++length) {
        unsigned char c = (unsigned char)arg[length];
        text_[length] = c < 0x20 || c == 0x7F ? '?' : char(c);
    }
    // Stepping back drops the split character whole: if its 3 bytes start at offset 63, the cut
    // moves from 64 to 63.
    if (arg[length]) {
        // Not in the middle of a UTF-8 character (of at most 4 bytes).
        for (int back = 0; back < 3 && ((unsigned char)arg[length] & 0xC0) == 0x80; ++back)
            --length;
        strcpy(text_ + length, "...");
    } else {
        text_[length] = '\0';
    }
}

usage_error unknown_option(const std::string &shown_word)
{
    return usage_error("unknown option '" + shown_word + "'; see --help");
}

void answer_help_or_version(help_or_version asked, const char *program, void (*show_help)())
{
    if (asked == help_or_version::help)
        show_help();
    else
        printf("%s %s\n", program, TARNOVELIX_VERSION);
    // Output may still sit in the buffer, so a failed write can first show at this flush; ferror
    // catches an earlier one.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "%s: cannot write the output (%s)\n", program, strerror(errno));
        exit(1);
    }
    exit(0);
}

command_line::command_line(int argc, char *const *argv) : words_(argv + 1), count_(argc > 0 ? argc - 1 : 0) {}

bool command_line::take_switch(const char *name)
{
    if (done() || strcmp(word(), name) != 0)
        return false;
    ++next_;
    return true;
}

bool command_line::take_value(const char *name, const char **value)
{
    if (done())
        return false;
    size_t length = strlen(name);
    const char *arg = word();
    // The byte after the name must end it, so "--card" does not match "--cards".
    if (strncmp(arg, name, length) != 0 || (arg[length] != '\0' && arg[length] != '='))
        return false;
    ++next_;
    // "--name=" gives an empty value, not an error.
    if (arg[length] == '=') {
        *value = arg + length + 1;
        return true;
    }
    // The next word is taken as the value even if it starts with "--".
    if (done())
        throw usage_error(std::string(name) + " needs a value; see --help");
    *value = take();
    return true;
}

help_or_version command_line::take_help_or_version()
{
    if (take_switch("--help"))
        return help_or_version::help;
    if (take_switch("--version"))
        return help_or_version::version;
    return help_or_version::neither;
}
