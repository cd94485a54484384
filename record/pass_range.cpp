#include "record/pass_range.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

std::string passes_text(const std::vector<pass_range> &passes)
{
    std::string text;
    for (const auto &range : passes) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(range.first);
        if (range.last != range.first)
            text += "-" + std::to_string(range.last);
    }
    return text;
}

std::vector<pass_range> passes_from_text(const std::string &text)
{
    // Read by hand rather than by streams: an export reads a run's failures
    // from this text, a million runs at a time. A word that is not "N" or
    // "N-M" (written by another tool) gives what its leading number says.
    std::vector<pass_range> passes;
    const char *at = text.c_str();
    while (*at) {
        if (isspace((unsigned char)*at)) {
            ++at;
            continue;
        }
        const char *end = at;
        while (*end && !isspace((unsigned char)*end))
            ++end;
        std::string word(at, end);
        char *rest = nullptr;
        errno = 0;
        pass_range range{strtol(word.c_str(), &rest, 10), 0};
        range.last = range.first;
        if (rest != word.c_str() && errno == 0 && *rest) {
            char *after = nullptr;
            long last = strtol(rest + 1, &after, 10);
            if (after != rest + 1 && errno == 0)
                range.last = last;
        }
        passes.push_back(range);
        at = end;
    }
    return passes;
}
