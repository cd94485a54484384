/*
 * Groups the earlier cards' settle times by direction and pair, then sets each limit at the median
 * plus the scaled spread or the floor, whichever is larger.
 */
#include "check/settle_limits.h"

#include <math.h>

#include <algorithm>

namespace {

// Sorts its own copy. The values must not be empty, as the even case would read before the first;
// population_limits skips empty lists.
double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

settle_limits population_limits(const std::vector<std::vector<settle_time>> &cards)
{
    std::array<std::array<std::vector<double>, line_pairs>, direction_count> times;
    for (const auto &card : cards)
        for (const auto &time : card)
            if (time.pair >= 0 && time.pair < line_pairs && time.micros >= 0)
                times[time.direction == direction_id(direction::lower_to_upper) ? 0 : 1][size_t(time.pair)]
                    .push_back(double(time.micros));
    settle_limits limits;
    for (int d = 0; d < direction_count; ++d)
        for (int k = 0; k < line_pairs; ++k) {
            const std::vector<double> &measured = times[size_t(d)][size_t(k)];
            settle_limit &limit = limits[size_t(d)][size_t(k)];
            limit.cards = long(measured.size());
            if (measured.empty())
                continue;
            limit.median = median_of(measured);
            // With too few cards the count and median are still given, and micros stays -1.
            if (limit.cards < population_least_cards)
                continue;
            std::vector<double> deviations;
            for (double micros : measured)
                deviations.push_back(fabs(micros - limit.median));
            // With median 100 and median deviation 4 the spread is 6 * 1.4826 * 4 = 35.58 and the
            // limit 135; with deviation 2 it is 17.79, so the floor gives 120.
            double spread = population_spread_factor * mad_to_sigma * median_of(deviations);
            // Times are whole microseconds: beyond the whole part is beyond the limit.
            limit.micros = long(floor(limit.median + std::max(spread, double(population_floor_micros))));
        }
    return limits;
}
