// What the store holds of the line, as a plant's monitoring scrapes it: the
// OpenMetrics text format, or the Prometheus text format 0.0.4 for a client
// that asks for that.
#pragma once

#include <stdint.h>

#include <string>

#include "results/store.h"
#include "results/watch_bounds.h"

enum class metrics_format { openmetrics, prometheus };

// The format an Accept header asks for: OpenMetrics unless the client
// prefers text/plain to it, or names text/plain alone.
metrics_format format_accepted(const std::string &accept);
const char *content_type(metrics_format format);

// The figures of watched at now_us, the target yield as a ratio.
std::string metrics_text(const line_watch &watched, int64_t now_us, double yield_target, metrics_format format);
