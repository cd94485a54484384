// When the terminal is sent the screen. The screen is written far more often
// than a terminal can show it (the input test writes its row a million times
// a second), so the terminal gets at most one frame per frame period; and
// before a wait, whatever the wait would otherwise leave unshown for longer
// than a frame: before a key read that blocks, always; before a sleep, only
// if it lasts past the next frame's due time, so that a short sleep costs no
// frame and a long one no wake-up of its own.
#pragma once

#include <stdint.h>

enum : uint64_t { frame_micros = 1000000 / 60, frame_rule_no_wake = UINT64_MAX };

// A wait until wake_micros (frame_rule_no_wake: until a key comes; now: no
// wait at all), the terminal last sent the screen at last_shown_micros.
inline bool frame_rule_shows(uint64_t last_shown_micros, uint64_t wake_micros)
{
    return wake_micros >= last_shown_micros + frame_micros;
}
