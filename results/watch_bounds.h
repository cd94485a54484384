// The conditions a line is watched for, the same on serve's page (its
// banners) and in the alerts shipped for Prometheus
// (packaging/prometheus/tarnovelix.rules.yml).
#pragma once

#include <stdint.h>

// A station not heard from for longer than this is away: three of its
// reports missed.
const int64_t away_after_us = 30000000;
// A first-pass yield under the target is said once the station has
// checked this many of its last cards.
const long yield_alert_least_cards = 10;
// Signed in and not heard from for this long.
const int64_t silent_alert_us = 600000000;
// A run waiting in a spool for this long.
const int64_t spool_alert_us = 900000000;
// One pair failing on this many cards in a row at a station.
const long worn_fixture_cards = 3;
