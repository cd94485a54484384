#include "record/pass_range.h"

#include <sstream>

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
    std::vector<pass_range> passes;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        pass_range range{0, 0};
        char dash = 0;
        std::istringstream part(word);
        part >> range.first;
        range.last = part >> dash >> range.last ? range.last : range.first;
        passes.push_back(range);
    }
    return passes;
}
