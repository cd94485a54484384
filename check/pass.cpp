#include "check/pass.h"

#include "platform/clock.h"
#include "platform/platform.h"
#include "qc/qc.h"

#include <algorithm>

namespace {

// The readings of lines that have not settled yet are due one after another,
// each a sixteenth of the time since the write after the one before, at
// least the clock's microsecond: a settle time is good to about a sixteenth
// of itself, and a step reads the card some hundred times at most. The check
// waits for each reading without sleeping: a sleep of a few microseconds ends
// when the kernel wakes it, tens of microseconds late, and more on a busy
// machine, which would leave a slow line's last unsettled reading far short of
// its settle time and the line not named marginal. The readings are due at the same times
// whatever the wake-ups, so that a card reads the same number of times, and
// a simulated one with flaky lines draws the same contacts, from the same
// seed.
const uint64_t poll_share = 16;

// Group 0 is base+0 and base+2 (the lower lines), group 1 base+4 and base+6.
void write_group(int group, uint32_t lines)
{
    OUT(uint16_t(ioport + 4 * group), uint16_t(lines));
    OUT(uint16_t(ioport + 4 * group + 2), uint16_t(lines >> 16));
}

uint32_t read_group(int group)
{
    uint32_t lines = IN(uint16_t(ioport + 4 * group));
    return lines | uint32_t(IN(uint16_t(ioport + 4 * group + 2))) << 16;
}

// Line n of one group is joined to line 31-n of the other.
uint32_t mirrored(uint32_t lines)
{
    uint32_t joined = 0;
    for (int n = 0; n < line_pairs; ++n)
        if (lines >> n & 1)
            joined |= uint32_t(1) << (line_pairs - 1 - n);
    return joined;
}

// The receiving group read, then the driving group read back; for each pair
// of the direction (by its driving line), when the last reading that saw its
// two lines other than the pattern asks was due after the write, in
// microseconds (0 where they read it from the first reading), or -1 where
// they still did at the last reading. The reading came no earlier, so that
// the pair had not settled then is certain; a reading that comes late (the
// check preempted) makes the time no longer, and a line whose contact comes
// and goes is timed the same on a busy machine as on an idle one.
struct settled_step {
    step_reading reading;
    long settled_in[line_pairs];
};

settled_step step(int driving, uint32_t pattern, settle_wait wait)
{
    write_group(driving, pattern);
    uint64_t wrote = clock_micros();
    const uint32_t asked_received = mirrored(pattern);
    settled_step done;
    uint64_t last_wrong[line_pairs] = {};  // since the write
    uint32_t right = 0;       // by driving line: both lines read as asked at the last reading
    uint32_t were_right = 0;  // at any reading so far
    bool confirming = false;
    uint64_t due = wait == settle_wait::whole_budget ? uint64_t(settle_budget_micros) : 0;  // after the write
    for (;;) {
        if (wait == settle_wait::whole_budget)
            clock_sleep_until(wrote + due);
        else
            clock_wait_until(wrote + due);
        uint32_t received = read_group(1 - driving), driven = read_group(driving);
        right = ~(mirrored(received) ^ pattern) & ~(driven ^ pattern);
        for (int n = 0; n < line_pairs; ++n)
            if (!(right >> n & 1))
                last_wrong[n] = due;
        done.reading = {pattern, received, driven};
        bool settled = received == asked_received && driven == pattern;
        // A line settles once: one that read as asked and then not is not
        // settling but coming and going, or it has settled to another level
        // than asked, and this reading shows it.
        bool went_wrong = (were_right & ~right) != 0;
        were_right |= right;
        if ((settled && confirming) || went_wrong || due >= settle_budget_micros)
            break;
        confirming = settled;
        if (!settled)
            due = std::min<uint64_t>(settle_budget_micros, due + std::max<uint64_t>(1, due / poll_share));
    }
    for (int n = 0; n < line_pairs; ++n)
        done.settled_in[n] = (right >> n & 1) ? long(last_wrong[n]) : -1;
    return done;
}

} // namespace

pass_readings run_pass(const pattern_set &patterns, const std::function<void()> &step_done, settle_wait wait)
{
    pass_readings readings;
    for (direction way : both_directions) {
        int driving = int(direction_index(way));
        std::vector<step_reading> &steps = readings.steps[driving];
        auto &settled_in = readings.settled_in.micros[size_t(driving)];
        auto take = [&](uint32_t pattern) {
            settled_step done = step(driving, pattern, wait);
            steps.push_back(done.reading);
            for (int n = 0; n < line_pairs; ++n) {
                long &pair = settled_in[size_t(way == direction::lower_to_upper ? n : line_pairs - 1 - n)];
                pair = std::max(pair, done.settled_in[n]);
            }
        };
        write_group(1 - driving, 0xFFFFFFFFu);
        for (uint32_t pattern : patterns) {
            take(pattern);
            step_done();
        }
        for (int line; (line = line_left_open(steps)) >= 0;)
            take(~(uint32_t(1) << line));
    }
    write_group(0, 0);
    write_group(1, 0);
    return readings;
}
