// delay on the real clock: never shorter than asked, asking the terminal for
// a frame before it sleeps; and the frame rule that keeps the terminal within
// a frame of the screen across a wait.
#include "platform/card_backend.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/tty/frame_rule.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <vector>

namespace {

int waits_announced;
std::vector<uint64_t> frames_asked_before; // the wake times

uint64_t monotonic_nanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

} // namespace

// A terminal without keys that notes when it is asked for a frame.
int terminal_key_waiting(void) { return 0; }
int terminal_peek_key(void) { return 0; }
int terminal_read_key(void) { return 0; }
void terminal_take_keys_until(uint64_t) {}
void terminal_before_wait(uint64_t wake_micros) { frames_asked_before.push_back(wake_micros); }
void terminal_bell(void) {}
void platform_interrupt(void) { abort(); }
void backend_before_wait(void) { ++waits_announced; }

TEST(delay, never_returns_before_the_time_asked)
{
    for (uint16_t milliseconds : {1, 2, 3, 5, 16, 17, 40}) {
        for (int run = 0; run < 5; ++run) {
            uint64_t before = monotonic_nanos();
            delay(milliseconds);
            EXPECT_GE(monotonic_nanos() - before, uint64_t(milliseconds) * 1000000) << milliseconds << " ms";
        }
    }
}

TEST(delay, shows_the_screen_before_a_wait_that_outlasts_the_next_frame)
{
    frames_asked_before.clear();
    uint64_t start = clock_micros();
    delay(2 * frame_micros / 1000);
    ASSERT_EQ(frames_asked_before.size(), 1u);
    EXPECT_GE(frames_asked_before[0], start + 2 * frame_micros / 1000 * 1000);
    EXPECT_TRUE(frame_rule_shows(start, frames_asked_before[0]));
}

TEST(frame_rule, a_frame_before_a_wait_past_the_next_one_or_at_frame_rate)
{
    EXPECT_FALSE(frame_rule_shows(5000, 5000 + frame_micros - 1));
    EXPECT_TRUE(frame_rule_shows(5000, 5000 + frame_micros));
    EXPECT_TRUE(frame_rule_shows(5000, 5000 + 2 * frame_micros));
    EXPECT_TRUE(frame_rule_shows(5000, frame_rule_no_wake));
}

TEST(clock, a_sleep_ends_no_earlier_than_its_time)
{
    for (uint64_t micros : {1, 10, 999, 1000, 1001}) {
        uint64_t wake = clock_micros() + micros;
        clock_sleep_until(wake);
        EXPECT_GE(clock_micros(), wake);
    }
}

TEST(delay, lets_the_card_write_out_what_it_holds_before_every_sleep)
{
    waits_announced = 0;
    for (int i = 0; i < 3; ++i)
        delay(1);
    EXPECT_EQ(waits_announced, 3);
}
