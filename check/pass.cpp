/*
 * Runs one pass by port writes and reads, 16 lines to a port and the low half first. run_pass
 * takes each direction through the given patterns with step, then lets line_left_open choose
 * further steps from the readings gathered so far.
 */
#include "check/pass.h"

#include "platform/platform.h"
#include "qc/qc.h"

namespace {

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

// The receiving group read, then the driving group read back.
step_reading step(int driving, uint32_t pattern)
{
    write_group(driving, pattern);
    delay(1);
    uint32_t received = read_group(1 - driving);
    return {pattern, received, read_group(driving)};
}

} // namespace

pass_readings run_pass(const pattern_set &patterns, const std::function<void()> &step_done)
{
    pass_readings readings;
    for (direction way : both_directions) {
        int driving = int(direction_index(way));
        std::vector<step_reading> &steps = readings.steps[driving];
        // Once per direction is enough, as step writes only the driving group. In the second
        // direction this group still holds the last pattern it drove, whose zeros would pull lines
        // low.
        write_group(1 - driving, 0xFFFFFFFFu);
        for (uint32_t pattern : patterns) {
            steps.push_back(step(driving, pattern));
            step_done();
        }
        for (int line; (line = line_left_open(steps)) >= 0;)
            steps.push_back(step(driving, ~(uint32_t(1) << line)));
    }
    write_group(0, 0);
    write_group(1, 0);
    return readings;
}
