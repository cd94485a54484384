#include "results/margins.h"

#include <algorithm>

namespace {

int direction_slot(const std::string &direction) { return direction == "lower_to_upper" ? 0 : 1; }

} // namespace

void margin_tally::add(const run_record &run)
{
    if (run.settle_times.empty()) {
        ++runs_unmeasured_;
        return;
    }
    ++runs_measured_;
    for (const auto &time : run.settle_times) {
        times &kept = times_[size_t(time.pair)][size_t(direction_slot(time.direction))];
        kept.micros.push_back(time.micros);
        if (time.marginal) {
            ++kept.marginal_runs;
            if (!run.serial.empty())
                kept.cards.insert(run.serial);
        }
    }
}

double median_of(std::vector<long> &micros)
{
    if (micros.empty())
        return 0;
    std::sort(micros.begin(), micros.end());
    size_t middle = micros.size() / 2;
    return micros.size() % 2 ? double(micros[middle]) : (double(micros[middle - 1]) + double(micros[middle])) / 2;
}

long percentile_95_of(std::vector<long> &micros)
{
    if (micros.empty())
        return 0;
    std::sort(micros.begin(), micros.end());
    size_t rank = (micros.size() * 95 + 99) / 100;  // ceil(0.95 n), from 1
    return micros[rank - 1];
}

std::vector<margin_row> margin_tally::rows() const
{
    std::vector<margin_row> rows;
    for (int pair = 0; pair < line_pairs; ++pair)
        for (int slot = 0; slot < 2; ++slot) {
            const times &kept = times_[size_t(pair)][size_t(slot)];
            if (kept.micros.empty())
                continue;
            std::vector<long> micros = kept.micros;
            margin_row row;
            row.pair = pair;
            row.direction = slot == 0 ? "lower_to_upper" : "upper_to_lower";
            row.runs = long(micros.size());
            row.median = median_of(micros);
            row.p95 = percentile_95_of(micros);
            row.worst = micros.back();
            row.marginal_runs = kept.marginal_runs;
            row.cards = kept.cards;
            rows.push_back(std::move(row));
        }
    return rows;
}
