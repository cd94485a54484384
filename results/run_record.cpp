/*
 * Makes run ids and converts a run's times and pass lists between numbers and text. Times are
 * split into calendar fields by utc_of, which day_start also uses to check its own result, and
 * passes_from_text reads back what passes_text writes.
 */
#include "results/run_record.h"

#include <stdio.h>
#include <sys/random.h>
#include <time.h>

#include <sstream>
#include <stdexcept>

std::string new_run_id()
{
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may give fewer bytes than asked, so the loop asks for the rest.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0)
            throw std::runtime_error("no random bytes for a run id");
        got += size_t(n);
    }
    // The version goes in the high half of byte 6 and the variant in the top two bits of byte 8:
    // 0xff becomes 0x4f and 0xbf.
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    char text[37];
    snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
             bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
             bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

namespace {

tm utc_of(int64_t micros)
{
    time_t seconds = time_t(micros / 1000000);
    tm utc;
    gmtime_r(&seconds, &utc);
    return utc;
}

} // namespace

std::string iso8601_utc(int64_t micros)
{
    tm utc = utc_of(micros);
    char text[80];
    // Milliseconds are cut, not rounded: 1999999 gives second 1 and .999.
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(micros % 1000000 / 1000));
    return text;
}

std::string day_of(int64_t micros) { return iso8601_utc(micros).substr(0, 10); }

bool day_start(const std::string &day, int64_t *micros)
{
    int year, month, mday;
    char end;
    // A fourth conversion would mean text after the day. The hyphens' places are checked too,
    // since sscanf skips spaces and would take " 2026-1-02", also ten characters long.
    if (day.size() != 10 || sscanf(day.c_str(), "%4d-%2d-%2d%c", &year, &month, &mday, &end) != 3 || day[4] != '-' ||
        day[7] != '-')
        return false;
    tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = mday;
    time_t seconds = timegm(&utc);
    // timegm normalises 2026-02-30 into March: such a day is not a day.
    tm back = utc_of(int64_t(seconds) * 1000000);
    if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != mday)
        return false;
    *micros = int64_t(seconds) * 1000000;
    return true;
}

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
        // In "1-3" the first number stops at the dash and 3 is read after it; in "5" no dash
        // follows, the read fails, and last becomes 5 too.
        range.last = part >> dash >> range.last ? range.last : range.first;
        passes.push_back(range);
    }
    return passes;
}
