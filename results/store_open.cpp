// Opening the store that a URL names, from the table of back ends.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "results/sql_store.h"
#include "results/store.h"
#include "results/store_backends.h"
#include "results/store_dialect.h"

namespace {

// Connection and dialect sit in one row because open_store takes both from the same match, so the
// statements always suit the database they are sent to.
struct store_backend {
    const char *scheme;  // what its URLs start with; "" for any other
    backend_connection (*connect)(const std::string &url, give_up_time give_up_at, store_use use);
    const store_dialect &(*dialect)();
};

// Order matters: the first match wins and "" matches every URL, so a scheme added below it would
// never be reached.
const store_backend backends[] = {
    {"sqlite:", connect_sqlite_store, sqlite_dialect},
    // The rest is libpq's to read, and to refuse.
    {"", connect_postgresql_store, postgresql_dialect},
};

const store_backend &backend_of(const std::string &url)
{
    for (const auto &backend : backends)
        if (url.rfind(backend.scheme, 0) == 0)
            return backend;
    return backends[sizeof backends / sizeof backends[0] - 1];
}

} // namespace

std::vector<run_record> results_store::runs(const run_filter &filter)
{
    std::vector<run_record> found;
    each_run(filter, [&](const run_record &run) { found.push_back(run); });
    return found;
}

// The serial is left out: a filter by serial alone still takes in all of that card's runs, so
// each_outcome needs no separate look for its latest verdict. Pair 0 counts as a choice, a
// negative pair as none.
bool chooses_runs_of_cards(const run_filter &filter)
{
    return filter.since_us || filter.until_us || !filter.station.empty() || filter.pair >= 0 ||
           !filter.fixture.empty() || !filter.part.empty() || !filter.part_revision.empty() || !filter.lot.empty() ||
           !filter.operator_name.empty() || !filter.after_run_id.empty() || filter.recorded_since_us ||
           filter.recorded_until_us || !filter.run_id.empty();
}

bool chooses_every_run(const run_filter &filter) { return !chooses_runs_of_cards(filter) && filter.serial.empty(); }

std::unique_ptr<results_store> open_chosen_store(const store_choice &chosen, give_up_time give_up_at, store_use use)
{
    if (chosen.url.empty())
        throw store_error(chosen.missing);
    if (chosen.url == default_store_url())
        data_directory(true);
    return open_store(chosen.url, give_up_at, use);
}

bool sqlite_store_missing(const std::string &url)
{
    // errno is read only after access has failed. Any failure but ENOENT, such as a directory that
    // may not be searched, returns false and leaves the error to the real opening.
    return url.rfind("sqlite:", 0) == 0 && access(url.c_str() + strlen("sqlite:"), F_OK) != 0 && errno == ENOENT;
}

std::unique_ptr<results_store> open_store(const std::string &url, give_up_time give_up_at, store_use use)
{
    // The store in memory stays apart from the file: one created later at that path is not seen
    // through it.
    if (use == store_use::serving && sqlite_store_missing(url))
        return open_sqlite_store(":memory:");
    const store_backend &backend = backend_of(url);
    const bool keeping = use == store_use::keeping;
    // Back ends are never given keeping; they connect as for recording, and make_sql_store learns
    // of it by its own flag.
    backend_connection opened = backend.connect(url, give_up_at, keeping ? store_use::recording : use);
    return make_sql_store(std::move(opened.connection), backend.dialect(), opened.name, only_reads(use), keeping,
                          use == store_use::questions);
}

std::unique_ptr<results_store> open_sqlite_store(const std::string &path, give_up_time give_up_at)
{
    return open_store("sqlite:" + path, give_up_at);
}
