/*
 * Converts between microseconds since 1970 and the UTC texts of days and times. Writing goes
 * through iso8601_utc, which computes the date itself and falls back on gmtime_r at the edges;
 * day_of cuts its text. Reading goes through day_start, on which time_start builds by adding the
 * time of day. Both readers return false for a text they refuse and leave *micros as it was. No
 * state is kept between calls.
 */
#include "record/utc_time.h"

#include <ctype.h>
#include <stdio.h>
#include <time.h>

namespace {

tm utc_of(int64_t micros)
{
    time_t seconds = time_t(micros / 1000000);
    tm utc;
    gmtime_r(&seconds, &utc);
    return utc;
}

} // namespace

int64_t wall_clock_us()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

namespace {

// The civil date of a day counted from 1970-01-01, in the proleptic
// Gregorian calendar (by eras of 400 years, as gmtime counts).
void civil_date(int64_t day, int64_t *year, int *month, int *mday)
{
    // Counts from 0000-03-01 instead: with years that begin in March the leap day comes last and
    // shifts no other month. Day 0 becomes 719468, which is era 4, year of era 369, day of year
    // 306: shifted month 10, so 1 January, and 1600 + 369 + 1 = 1970.
    day += 719468;
    // Rounds down for negative days too, where / alone would round towards zero.
    int64_t era = (day >= 0 ? day : day - 146096) / 146097;
    int64_t of_era = day - era * 146097;
    int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t shifted_month = (5 * of_year + 2) / 153;
    *mday = int(of_year - (153 * shifted_month + 2) / 5 + 1);
    *month = int(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    *year = year_of_era + era * 400 + (*month <= 2);
}

// Fills from the right, with leading zeros and no NUL: 7 in two digits is 07.
void put_digits(char *at, int64_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        at[i] = char('0' + value % 10);
}

} // namespace

std::string iso8601_utc(int64_t micros)
{
    // By hand rather than by gmtime and printf, which an export of a million
    // runs would call a million times; printf for what the fixed layout
    // cannot hold (before 1970, after 9999).
    int64_t seconds = micros / 1000000;
    int64_t day = seconds / 86400, of_day = seconds % 86400, year;
    int month, mday;
    civil_date(day, &year, &month, &mday);
    if (micros < 0 || year > 9999) {
        tm utc = utc_of(micros);
        char text[80];
        snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                 utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(micros % 1000000 / 1000));
        return text;
    }
    // The offsets below are the places of the fields in this layout.
    char text[] = "YYYY-MM-DDThh:mm:ss.mmmZ";
    put_digits(text, year, 4);
    put_digits(text + 5, month, 2);
    put_digits(text + 8, mday, 2);
    put_digits(text + 11, of_day / 3600, 2);
    put_digits(text + 14, of_day / 60 % 60, 2);
    put_digits(text + 17, of_day % 60, 2);
    put_digits(text + 20, micros % 1000000 / 1000, 3);
    return std::string(text, sizeof text - 1);
}

std::string day_of(int64_t micros) { return iso8601_utc(micros).substr(0, 10); }

bool day_start(const std::string &day, int64_t *micros)
{
    int year, month, mday;
    char end;
    // Three conversions, not four: a character left over after the day would be read into end.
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

// 22:28:53.123 adds 80933 seconds and 123 milliseconds to the day's start.
bool time_start(const std::string &time, int64_t *micros)
{
    int64_t day = 0;
    int hour, minute, second, millis = 0;
    char end;
    const bool whole = time.size() == 20, fraction = time.size() == 24;
    if ((!whole && !fraction) || time[10] != 'T' || time.back() != 'Z' || !day_start(time.substr(0, 10), &day))
        return false;
    const char *clock = time.c_str() + 11;
    bool read = whole ? sscanf(clock, "%2d:%2d:%2d%c", &hour, &minute, &second, &end) == 4
                      : sscanf(clock, "%2d:%2d:%2d.%3d%c", &hour, &minute, &second, &millis, &end) == 5;
    if (!read || end != 'Z' || time[13] != ':' || time[16] != ':' || hour > 23 || minute > 59 || second > 59 ||
        hour < 0 || minute < 0 || second < 0 || millis < 0)
        return false;
    // %2d also takes a blank or a sign, so that +5 would pass for an hour: each place must hold a
    // digit.
    for (size_t i : {11u, 12u, 14u, 15u, 17u, 18u})
        if (!isdigit((unsigned char)time[i]))
            return false;
    if (fraction && (time[19] != '.' || !isdigit((unsigned char)time[20]) || !isdigit((unsigned char)time[21]) ||
                     !isdigit((unsigned char)time[22])))
        return false;
    *micros = day + ((int64_t(hour) * 60 + minute) * 60 + second) * 1000000 + int64_t(millis) * 1000;
    return true;
}
