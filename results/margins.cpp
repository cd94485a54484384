/*
 * Folds each run's settle times into counts per distinct time, kept apart by pair and direction.
 * The figures are read later by walking those ordered counts to a rank, so no list of times is
 * kept or sorted. Reading the rows leaves the tally as it was, so more runs can be added
 * afterwards.
 */
#include "results/margins.h"

#include <stdio.h>

namespace {

int direction_slot(const std::string &direction) { return direction == "lower_to_upper" ? 0 : 1; }

// The rank'th time from the shortest, counted from 1.
long time_of_rank(const time_counts &counts, long rank)
{
    // Relies on the map's ascending order. With 3 runs at 10 and 2 at 12, rank 4 passes the first
    // three, becomes 1 and stops at 12.
    for (const auto &[micros, runs] : counts) {
        if (rank <= runs)
            return micros;
        rank -= runs;
    }
    return counts.empty() ? 0 : counts.rbegin()->first;
}

long runs_of(const time_counts &counts)
{
    long runs = 0;
    for (const auto &[micros, n] : counts)
        runs += n;
    return runs;
}

} // namespace

void margin_tally::add(const run_record &run)
{
    if (run.settle_times.empty()) {
        ++runs_unmeasured_;
        return;
    }
    ++runs_measured_;
    for (const auto &time : run.settle_times) {
        // The pair is used as an index, so it must lie in 0 to line_pairs - 1.
        times &kept = times_[size_t(time.pair)][size_t(direction_slot(time.direction))];
        ++kept.micros[time.micros];
        ++kept.runs;
        if (time.marginal) {
            ++kept.marginal_runs;
            if (!run.serial.empty())
                kept.cards.insert(run.serial);
        }
    }
}

double median_of(const time_counts &counts)
{
    long runs = runs_of(counts);
    if (runs == 0)
        return 0;
    long middle = (runs + 1) / 2;
    // Five runs take rank 3; four take the mean of ranks 2 and 3, which is how a half can arise.
    return runs % 2 ? double(time_of_rank(counts, middle))
                    : (double(time_of_rank(counts, middle)) + double(time_of_rank(counts, middle + 1))) / 2;
}

long percentile_95_of(const time_counts &counts)
{
    long runs = runs_of(counts);
    // In whole numbers: 20 runs give 1999 / 100 = rank 19, 21 give 2094 / 100 = rank 20, and one
    // run gives rank 1.
    return runs == 0 ? 0 : time_of_rank(counts, (runs * 95 + 99) / 100);  // ceil(0.95 n)
}

std::vector<margin_row> margin_tally::rows() const
{
    std::vector<margin_row> rows;
    for (int pair = 0; pair < line_pairs; ++pair)
        for (int slot = 0; slot < 2; ++slot) {
            const times &kept = times_[size_t(pair)][size_t(slot)];
            if (kept.micros.empty())
                continue;
            margin_row row;
            row.pair = pair;
            row.direction = slot == 0 ? "lower_to_upper" : "upper_to_lower";
            row.runs = kept.runs;
            row.median = median_of(kept.micros);
            row.p95 = percentile_95_of(kept.micros);
            row.worst = kept.micros.rbegin()->first;
            row.marginal_runs = kept.marginal_runs;
            row.cards = kept.cards;
            rows.push_back(std::move(row));
        }
    return rows;
}

std::string micros_text(double micros)
{
    char text[32];
    snprintf(text, sizeof text, micros == double(long(micros)) ? "%.0f" : "%.1f", micros);
    return text;
}
