/*
 * Prints measured figures beside their limits and reduces samples to a median; the result it
 * returns covers the whole table.
 */
#include "bench/figure_report.h"

#include <stdio.h>

#include <algorithm>

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    // Of 1, 2, 4 and 9 the middle index is 2, giving (2 + 4) / 2 = 3.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool report_figures(const std::vector<figure> &figures)
{
    bool all_met = true;
    printf("%-44s %14s  %-18s %7s  %s\n", "figure", "measured", "target", "ratio", "verdict");
    for (const figure &f : figures) {
        // A value equal to its limit passes in either direction.
        bool met = f.at_most ? f.measured <= f.limit : f.measured >= f.limit;
        all_met = all_met && met;
        char target[64];
        snprintf(target, sizeof target, "%s %g %s", f.at_most ? "<=" : ">=", f.limit, f.unit.c_str());
        printf("%-44s %14.4g  %-18s %7.3f  %s\n", f.name.c_str(), f.measured, target,
               f.measured / f.limit, met ? "PASS" : "FAIL");
        if (!f.how.empty())
            printf("    %s\n", f.how.c_str());
    }
    return all_met;
}
