/*
 * Carries out the commands of the program: each one reads its words, asks the store or the spool,
 * and prints a table or writes a page. The table results_commands ties names to functions, and the
 * help and the lookup are made from it. A command returns 0 even when there are no runs to show,
 * and reports bad usage and failures by throwing. Most of the work on figures is done by the
 * tallies and the store; the code here chooses what to ask, orders the rows and lays out the
 * columns. Import alone keeps state between runs, in import_batches, which must be finished with
 * record().
 */
#include "results/commands.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>

#include "platform/file_writer.h"
#include "record/line_names.h"
#include "record/run_fields.h"
#include "record/utc_time.h"
#include "results/export.h"
#include "results/export_reader.h"
#include "results/figures.h"
#include "results/html_report.h"
#include "results/margins.h"
#include "results/records_files.h"
#include "results/serve.h"
#include "results/spool.h"
#include "results/store_url.h"
#include "results/text_table.h"

namespace {

// Rounded to hundredths: 1234567 microseconds give "1.23 s".
std::string seconds_text(int64_t micros)
{
    char text[32];
    snprintf(text, sizeof text, "%.2f s", double(micros) / 1e6);
    return text;
}

// "(none given)" for a part, lot, operator or fixture that a run did not name.
std::string group_name(const std::string &name) { return name.empty() ? "(none given)" : name; }

// The yields of a row as the summary's columns: first-pass, second-pass
// and final yield, retests, runs without a verdict, and whether the
// first-pass yield is below the target when one is given.
std::vector<std::string> yield_cells(const yield_row &row, double target)
{
    // The cells must keep the order of yield_headings, since print_yields() puts the two together
    // by position alone.
    std::vector<std::string> cells{percent_text(first_pass_yield(row)), percent_text(second_pass_yield(row)),
                                   percent_text(final_yield(row)), std::to_string(row.retests),
                                   std::to_string(row.unfinished)};
    // A negative target means none was given, and then there is no such column. A negative
    // first-pass yield means there is none to compare, shown as "-".
    if (target >= 0)
        cells.push_back(first_pass_yield(row) < 0 ? "-" : below_target(row, target) ? "below" : "met");
    return cells;
}

const std::vector<std::string> yield_headings{"first-pass yield", "second-pass yield", "final yield", "retests",
                                              "no verdict"};

// The table: the group's columns and its counts, then the yields'; numbers
// on the right.
void print_yields(std::vector<std::string> heading, size_t group_columns,
                  const std::vector<std::pair<std::vector<std::string>, yield_row>> &rows, double target)
{
    // The heading is this function's own copy, so the yields' columns can be added to it here.
    heading.insert(heading.end(), yield_headings.begin(), yield_headings.end());
    if (target >= 0)
        heading.push_back("target " + percent_text(target));
    std::vector<std::vector<std::string>> table{heading};
    for (const auto &[group, row] : rows) {
        // The row starts as the group's cells, which must be as many as the caller's heading had,
        // and the yields' cells follow.
        table.push_back(group);
        auto cells = yield_cells(row, target);
        table.back().insert(table.back().end(), cells.begin(), cells.end());
    }
    // Numbers go to the right. The first group_columns hold names and the target's column holds
    // words, so these go to the left.
    std::vector<bool> right(heading.size(), true);
    for (size_t i = 0; i < group_columns; ++i)
        right[i] = false;
    if (target >= 0)
        right.back() = false;
    fputs(aligned_table(table, right).c_str(), stdout);
}

// Each fixture's insertions and cards, most used first, and its yields: a
// connector's contacts wear with every card plugged into it.
int fixture_summary(results_store &store, const run_filter &filter, const line_tally &tally, double target)
{
    // Two sources meet here: the store counts the insertions, cards and failed runs, and the tally
    // gives the yields. The fixture's name joins them.
    auto fixtures = store.fixtures(filter);
    if (fixtures.empty())
        return fputs(no_runs_message, stdout), 0;
    // Stable, so that fixtures used equally often keep the order in which the store gave them.
    std::stable_sort(fixtures.begin(), fixtures.end(),
                     [](const fixture_use &a, const fixture_use &b) { return a.runs > b.runs; });
    // By name, without the total, whose name is empty as a fixture not named is.
    std::map<std::string, yield_row> yields;
    std::vector<yield_row> by_fixture = tally.by(slice::fixture);
    // by() ends with the total. Left in, it would overwrite the row of the runs that named no
    // fixture, as both have the key "".
    by_fixture.pop_back();
    for (const auto &row : by_fixture)
        yields[row.name] = row;
    std::vector<std::pair<std::vector<std::string>, yield_row>> rows;
    // A fixture that the tally does not know gets a fresh yield_row from the map's operator[], not
    // an error.
    for (const auto &row : fixtures)
        rows.push_back({{group_name(row.fixture), std::to_string(row.runs), std::to_string(row.cards),
                         std::to_string(row.failed_runs)},
                        yields[row.fixture]});
    print_yields({"fixture", "insertions", "cards", "failed runs"}, 1, rows, target);
    return 0;
}

int summary(results_store &store, arguments &args, const std::string &)
{
    // Set apart from by, because without --by the table is per station and day, which no single
    // slice gives.
    bool sliced = false;
    slice by = slice::station;
    double target = -1;
    // Words that are not shared filters come to this function; false hands the word back, and
    // filters() then refuses it.
    run_filter filter = filters(args, [&](arguments &a) {
        if (target_option(a, &target))
            return true;
        std::string name;
        if (!option(a, "--by", &name))
            return false;
        if (!slice_from_name(name, &by))
            throw usage_error("bad value '" + name + "' for --by: expected " + slice_names());
        sliced = true;
        return true;
    });
    // Days are counted in UTC here, which is also how filters() read the dates, so they need no
    // dates_in_zone().
    day_clock clock(true);
    line_tally tally(clock, 0);
    // The whole line's as the store keeps them; any other selection's
    // worked out of its runs.
    std::optional<kept_tallies> kept = chooses_every_run(filter) ? store.kept(0) : std::nullopt;
    // The store may have no kept tallies to give, even for the whole line; the runs are then read
    // one way or the other, and what follows is the same.
    if (kept)
        tally.add_kept(*kept);
    else
        tally.read(store, filter, false);
    // Goes before the test for no runs, as fixture_summary() makes its own from the store's list
    // of fixtures.
    if (sliced && by == slice::fixture)
        return fixture_summary(store, filter, tally, target);
    if (tally.runs_seen() == 0)
        return fputs(no_runs_message, stdout), 0;
    std::vector<std::pair<std::vector<std::string>, yield_row>> rows;
    auto counts = [](const yield_row &row) { return std::vector<std::string>{std::to_string(row.runs), std::to_string(row.cards)}; };
    if (!sliced) {
        // An empty station or day marks a total over that column, so it is printed as "all".
        for (const auto &row : tally.by_station_and_day()) {
            std::vector<std::string> group{row.station.empty() ? "all" : row.station, row.period.empty() ? "all" : row.period};
            auto runs = counts(row);
            group.insert(group.end(), runs.begin(), runs.end());
            rows.push_back({group, row});
        }
        print_yields({"station", "day", "runs", "cards"}, 2, rows, target);
        return 0;
    }
    auto all = tally.by(by);
    // The last row is the total whatever its name. In the others an empty name is one the run did
    // not give, but stations and periods are printed as they are.
    for (size_t i = 0; i < all.size(); ++i) {
        const yield_row &row = all[i];
        std::vector<std::string> group{i + 1 == all.size() ? "all" : by == slice::station || by == slice::day ||
                                                                         by == slice::week || by == slice::month
                                                                     ? row.name
                                                                     : group_name(row.name)};
        auto runs = counts(row);
        group.insert(group.end(), runs.begin(), runs.end());
        rows.push_back({group, row});
    }
    print_yields({slice_name(by), "runs", "cards"}, 1, rows, target);
    return 0;
}

int pareto(results_store &store, arguments &args, const std::string &)
{
    run_filter filter = filters(args);
    // Counted first, so that no runs at all and runs without a failure get different messages.
    long runs = store.count_runs(filter);
    if (runs == 0)
        return fputs(no_runs_message, stdout), 0;
    auto pairs = pareto_order(store.pair_failures(filter));
    if (pairs.empty()) {
        printf("no line pair failed in %ld runs\n", runs);
        return 0;
    }
    // Shares are of the pair failures, not of the runs: a run in which two pairs failed counts
    // once for each. Failures of 6, 3 and 1 total 10, so the shares are 60, 30 and 10 percent and
    // the cumulative ones 60, 90 and 100.
    long total = 0, cumulative = 0;
    for (const auto &row : pairs)
        total += row.failed_runs;
    std::vector<std::vector<std::string>> rows{{"pair", "failed runs", "share", "cumulative", "verdicts"}};
    // The cumulative share depends on the order that pareto_order() gave, so the rows must not be
    // sorted again after it.
    for (const auto &row : pairs) {
        cumulative += row.failed_runs;
        rows.push_back({pair_name(row.pair), std::to_string(row.failed_runs),
                        percent_text(100.0 * double(row.failed_runs) / double(total)),
                        percent_text(100.0 * double(cumulative) / double(total)), verdict_kinds(row)});
    }
    fputs(aligned_table(rows, {false, true, true, true, false}).c_str(), stdout);
    printf("%ld runs, %ld pair failures\n", runs, total);
    return 0;
}

std::string failures_text(const run_record &run)
{
    // Empty for a run without failures; otherwise each failure is pair, direction and verdict,
    // with a comma between failures.
    std::string text;
    for (const auto &failure : run.failures)
        text += (text.empty() ? "" : ", ") + pair_digits(failure.pair) + " " + failure.direction + " " +
                failure.verdict;
    return text;
}

int history(results_store &store, arguments &args, const std::string &)
{
    std::string serial = args.take("SERIAL");
    if (serial.empty())
        throw usage_error("bad value '' for SERIAL: expected a card's serial");
    // The filters come after the serial on the line. The serial is put in last, so it wins over a
    // --serial among them.
    run_filter filter = filters(args);
    filter.serial = serial;
    auto runs = store.runs(filter);
    if (runs.empty()) {
        printf("no runs recorded of serial %s\n", filter.serial.c_str());
        return 0;
    }
    std::vector<std::vector<std::string>> rows{
        {"attempt", "started", "station", "slot", "operator", "result", "passes", "duration", "failing pairs"}};
    // The cells follow the heading above one for one, and so do the flags for alignment below.
    for (const auto &run : runs)
        rows.push_back({std::to_string(run.attempt), iso8601_utc(run.started_us), run.station, run.card.pci_address,
                        run.operator_name, result_word(run.result, run.reason), std::to_string(run.passes),
                        seconds_text(run.duration_us), failures_text(run)});
    fputs(aligned_table(rows, {true, false, false, false, false, false, true, true, false}).c_str(), stdout);
    return 0;
}

int report(results_store &store, arguments &args, const std::string &url)
{
    std::string path = args.take("FILE.html");
    // A leading dash is more likely an option with the file name forgotten; without this, "report
    // --utc" would write a page named "--utc".
    if (path.empty() || path[0] == '-')
        throw usage_error("bad value '" + path + "' for FILE.html: expected the page's file name");
    // The page replaces the whole file at path, so a path that leads to one of the store's own
    // files is refused before anything is written.
    std::string records = records_file_at(path, records_files(url));
    if (!records.empty())
        throw usage_error("bad value '" + path + "' for FILE.html: it names the station's records '" + records + "'");
    page_options options;
    // The target and the zone go straight into the page's options, and the shared filters into the
    // filter.
    run_filter filter = filters(args, [&](arguments &words) {
        if (target_option(words, &options.target))
            return true;
        if (!words.take_switch("--utc"))
            return false;
        options.utc = true;
        return true;
    });
    // Only now, when the whole line has been read: --utc may stand after the dates, and it decides
    // where their days begin.
    dates_in_zone(filter, day_clock(options.utc));
    // The page names its store, so the URL goes in as redacted_url() gives it and not as typed.
    options.store = redacted_url(url);
    options.generated_us = wall_clock_us();
    // Built in memory first, so if reading the store throws, a page already at path has not been
    // touched.
    std::ostringstream page;
    bool any = write_page(store, filter, options, page);
    std::string failure = write_whole_file(path, page.str());
    if (!failure.empty())
        throw std::runtime_error("cannot write '" + path + "' (" + failure + ")");
    // The page is written even when no runs were chosen; the message just says so on the terminal.
    if (!any)
        fputs(no_runs_message, stdout);
    return 0;
}

// The store's destination in the spool, or bad usage where libpq cannot read the URL.
std::string destination_named(const std::string &url, const char *what)
{
    // Lets a URL that cannot be read count as bad usage. what is the option or word it came from,
    // so the message points to the right one of two URLs.
    try {
        return store_destination(url);
    } catch (const std::invalid_argument &e) {
        throw usage_error("bad value '" + redacted_url(url) + "' for " + what + ": " + e.what());
    }
}

int sync(results_store &store, arguments &args, const std::string &url)
{
    std::string from;
    // The one option is optional, and any other word is refused here. The second expect_done()
    // refuses what follows its value.
    if (!args.done() && !option(args, "--from", &from))
        args.expect_done();
    args.expect_done();
    std::string destination = destination_named(url, "--db");
    // Without --from, the runs waiting for this very store are sent. With it, those filed under
    // the other destination are taken, yet they still go to the store that is open.
    std::string source = from.empty() ? destination : destination_named(from, "--from");
    sync_outcome outcome = sync_spool(store, source);
    // sent leaves out the runs that were there already, so the two are added for the total: 3 sent
    // and 2 already there read "sent 5 ... (2 of them were there already)".
    if (outcome.sent + outcome.already_there == 0)
        printf("no spooled runs for %s\n", source.c_str());
    else
        printf("sent %ld spooled runs to %s (%ld of them were there already)\n", outcome.sent + outcome.already_there,
               destination.c_str(), outcome.already_there);
    if (outcome.set_aside > 0)
        printf("%ld spooled runs set aside; %s spool lists them\n", outcome.set_aside, program_invocation_short_name);
    return 0;
}

// The runs an import reads, recorded the store's batch_runs to a
// transaction, each batch stored while the next is read.
class import_batches {
public:
    // source: as the lines name it.
    import_batches(results_store &store, const std::string &source)
        : store_(store), source_(source), batch_runs_(store.batch_runs())
    {
    }

    // A run with a text longer than the store takes ends the import, the
    // runs before it recorded: a file's reader refuses it first.
    void take(const run_record &run)
    {
        // The runs before this one are recorded first, so that the count in the message is true
        // when it is printed. This run itself is not counted, as read_ goes up only after the
        // check.
        long longest = 0;
        if (std::string field = overlong_text(run, &longest); !field.empty()) {
            record();
            throw std::runtime_error(source_ + ": run " + run.run_id + ": " + field + ": longer than " +
                                     std::to_string(longest) + " characters; the " + std::to_string(read_) +
                                     " runs before it are in the store");
        }
        ++read_;
        batch_.push_back(run);
        // A full batch goes off at once, so no more than one batch gathers here however long the
        // source is.
        if (batch_.size() == batch_runs_)
            send();
    }

    // Until every run taken is stored.
    void record()
    {
        // The last batch is usually not full, so it has to be sent here; runs still in batch_ when
        // the object goes away are lost. finish_sending() then gives the rest of the count of runs
        // already there, and can report a conflict from a batch sent earlier.
        send();
        try {
            already_there_ += store_.finish_sending();
        } catch (const run_conflict &e) {
            refuse(e);
        }
    }

    std::string outcome() const
    {
        return "imported " + std::to_string(read_) + " runs from " + source_ + " (" + std::to_string(already_there_) +
               " of them were there already)";
    }

    long read() const { return read_; }

private:
    void send()
    {
        // Counted before the call, because the vector is moved from in it, and because refuse()
        // needs a total that includes the batch just handed over.
        sent_ += long(batch_.size());
        try {
            already_there_ += store_.send_all(std::move(batch_));
        } catch (const run_conflict &e) {
            refuse(e);
        }
        // A moved-from vector holds nothing that can be relied on; clear() makes it an empty one
        // to fill again.
        batch_.clear();
    }

    [[noreturn]] void refuse(const run_conflict &e)
    {
        // unsent counts the runs handed over that did not get in, which may span more than one
        // batch: with 300 handed over and 200 unsent, 100 are stored.
        long stored = sent_ - e.unsent;
        throw std::runtime_error(source_ + ": " + e.what() + (stored == 0 ? "; nothing imported"
                                                                  : "; the " + std::to_string(stored) +
                                                                        " runs of the batches before its own are in the store"));
    }

    results_store &store_;
    std::string source_;
    // Asked of the store once, when the import starts.
    size_t batch_runs_;
    std::vector<run_record> batch_;
    // Runs taken, runs handed to the store, and those of them it already had. Between sends, read_
    // is ahead of sent_ by what waits in batch_.
    long read_ = 0, sent_ = 0, already_there_ = 0;
};

// The runs of another store, or of a file that export --json wrote (-:
// standard input), oldest first, each recorded as a check records it: a run
// id stored once, the attempts numbered again by start among the card's
// verdicts of both. Each batch is a transaction of its own, so an import cut
// short is taken up again by the same command. A file's runs are checked
// one by one: at the first fault the runs before it are recorded, and the
// import stops there with one line that names the run.
int import_runs(results_store &store, arguments &args, const std::string &url)
{
    std::string source = args.take("SOURCE");
    // A dash alone is standard input; a longer word that starts with one is taken for an option
    // and refused.
    if (source.empty() || (source[0] == '-' && source != "-"))
        throw usage_error("bad value '" + source +
                          "' for SOURCE: expected sqlite:PATH, postgresql://... or an export file (- for standard input)");
    args.expect_done();
    bool from_file = !names_a_store(source);
    // The name is used in each message about the import, so a store's URL is redacted before it
    // gets there.
    import_batches batches(store, !from_file ? redacted_url(source) : source == "-" ? "standard input" : source);
    if (from_file) {
        try {
            read_export_file(source, [&](run_record &&run) { batches.take(run); });
        } catch (const export_problem &e) {
            // The runs read before the fault may still wait in a batch. If recording them fails,
            // that error takes the place of this one.
            batches.record();
            // With no run read there is nothing to add, so the reader's own message goes on
            // unchanged.
            if (batches.read() == 0)
                throw;
            throw export_problem(std::string(e.what()) + "; the " + std::to_string(batches.read()) +
                                 " runs before it are in the store");
        }
        // The outcome may be printed only after this: before it, the last batch is not stored and
        // its runs already there are not counted.
        batches.record();
        printf("%s\n", batches.outcome().c_str());
        return 0;
    }
    // Compares the destinations that both URLs come to, not the words as typed. It also refuses a
    // SOURCE that cannot be read before it is opened.
    if (destination_named(source, "SOURCE") == destination_named(url, "--db"))
        throw usage_error("SOURCE " + redacted_url(source) + " is the store itself: nothing to import");
    // Tested before open_store(), so that a mistyped path is reported by its name. The message
    // leaves out the prefix: "sqlite:/a/b" becomes "/a/b".
    if (sqlite_store_missing(source))
        throw store_error("no store at " + source.substr(strlen("sqlite:")));
    auto from = open_store(source, never_give_up, store_use::import_source);
    // An empty filter chooses every run, and they are passed on one at a time rather than gathered
    // in a list first.
    from->each_run({}, [&](const run_record &run) { batches.take(run); });
    batches.record();
    printf("%s\n", batches.outcome().c_str());
    return 0;
}

int spool(results_store &, arguments &args, const std::string &)
{
    args.expect_done();
    // Read from the spool itself. The store passed in is not used, which is why this command is
    // marked without_store in the table.
    spool_contents contents = spool_listing();
    if (contents.waiting.empty() && contents.set_aside.empty())
        return fputs("the spool is empty\n", stdout), 0;
    if (!contents.waiting.empty()) {
        std::vector<std::vector<std::string>> rows{{"waiting", "for the store"}};
        for (const auto &waiting : contents.waiting)
            rows.push_back({std::to_string(waiting.waiting), waiting.destination});
        fputs(aligned_table(rows, {true, false}).c_str(), stdout);
    }
    if (!contents.set_aside.empty()) {
        // A blank line goes between the two tables only when both are printed.
        if (!contents.waiting.empty())
            fputs("\n", stdout);
        std::vector<std::vector<std::string>> rows{{"set aside", "run", "for the store", "why"}};
        for (const auto &run : contents.set_aside)
            rows.push_back({iso8601_utc(run.set_aside_us), run.run_id, run.destination, run.reason});
        fputs(aligned_table(rows, {false, false, false, false}).c_str(), stdout);
    }
    return 0;
}

int margins(results_store &store, arguments &args, const std::string &)
{
    run_filter filter = filters(args);
    margin_tally tally;
    // Runs without a verdict are left out, so the counts below are of runs with one, measured or
    // not.
    store.each_run(filter, [&](const run_record &run) {
        if (has_verdict(run))
            tally.add(run);
    });
    // Both counts are needed: when the runs are there but none has settle times, the line at the
    // end says so instead of "no runs".
    if (tally.runs_measured() + tally.runs_unmeasured() == 0)
        return fputs(no_runs_message, stdout), 0;
    std::vector<std::vector<std::string>> rows{
        {"pair", "direction", "runs", "median us", "p95 us", "worst us", "marginal runs", "cards flagged"}};
    for (const auto &row : tally.rows()) {
        // The serials share one cell, with a space between them, and the cell is empty when no
        // card is flagged.
        std::string cards;
        for (const auto &serial : row.cards)
            cards += (cards.empty() ? "" : " ") + serial;
        rows.push_back({pair_name(row.pair), row.direction, std::to_string(row.runs), micros_text(row.median),
                        std::to_string(row.p95), std::to_string(row.worst), std::to_string(row.marginal_runs),
                        cards});
    }
    // Without a measured run the table would have no figures, so just the line of counts is
    // printed.
    if (tally.runs_measured() > 0)
        fputs(aligned_table(rows, {false, false, true, true, true, true, true, false}).c_str(), stdout);
    printf("%ld runs with settle times", tally.runs_measured());
    if (tally.runs_unmeasured() > 0)
        printf(", %ld without (recorded before the check measured them)", tally.runs_unmeasured());
    printf("\n");
    return 0;
}

// The help's column where the descriptions start.
const size_t description_column = 26;

} // namespace

// The order here is the order in the help and in command_names(). The flag after the description
// is writes, and the one after the function, where given, is without_store. A new command needs
// just a row here to be found, listed and explained.
const std::vector<results_command> results_commands = {
    {"summary", "[--by SLICE] [--target PERCENT] [FILTER]...", "cards, first-pass, second-pass and final yield,\nretests per station and day, or per station, day,\nweek, month, part, lot, operator or fixture (with its\ninsertions)", false, summary},
    {"pareto", "[FILTER]...", "the line pairs by how often they failed, with verdicts", false, pareto},
    {"history", "SERIAL [FILTER]...", "every attempt of one card, oldest first", false, history},
    {"margins", "[FILTER]...", "per line pair and direction, the settle times'\nmedian, 95th percentile and worst, and the cards\nnamed marginal", false, margins},
    {"export", "--csv|--json [--after RUN_ID] [FILTER]...", "the runs as recorded, for a manufacturing system", false, export_command},
    {"report", "FILE.html [--utc] [--target PERCENT] [FILTER]...", "the engineer's page: cards that still fail, yields,\nParetos, each card's attempts; the line on one A4 page", false, report},
    {"serve", "[--listen ADDRESS:PORT] [--utc] [--yield-target PERCENT]", "the page that report writes, live for browsers until\nstopped, asked again every 3 s; the filters and\ntarget as query parameters, the failing cards 200 to\na page; the runs as export gives them on /runs.json\nand /runs.csv; the line's metrics on /metrics", false, serve_command, true},
    {"import", "SOURCE", "the runs of another store (sqlite:PATH or\npostgresql://...) or of a file of export --json\n(- for standard input), each once, into this one", true, import_runs},
    {"sync", "[--from DEST]", "send the runs spooled while the store was away (those\nkept for DEST instead: another store, or another\nspelling of it)", true, sync},
    {"spool", "", "the runs that wait in the spool, by store, and those\nset aside", false, spool, true},
};

// The name must match in full; a shortened one is not found. The pointer leads into the table
// itself, so the caller does not free it.
const results_command *find_command(const std::string &name)
{
    for (const auto &command : results_commands)
        if (name == command.name)
            return &command;
    return nullptr;
}

std::string command_names()
{
    std::string names;
    // Commas between the names and "or" before the last: a, b and c give "a, b or c".
    for (size_t i = 0; i < results_commands.size(); ++i)
        names += std::string(i == 0 ? "" : i + 1 == results_commands.size() ? " or " : ", ") + results_commands[i].name;
    return names;
}

std::string commands_help()
{
    const std::string indent(description_column, ' ');
    std::string help;
    for (const auto &command : results_commands) {
        // The space is added only when there is a usage, as "spool" has none.
        std::string line = "  " + std::string(command.name) + (*command.usage ? " " : "") + command.usage;
        // At least two spaces must part the usage from the description. "  pareto [FILTER]..." has
        // 20 characters and gets 6 spaces up to column 26; "  history SERIAL [FILTER]..." has 28,
        // so its description starts on the next line.
        help += line.size() + 2 > description_column ? line + "\n" + indent
                                                     : line + std::string(description_column - line.size(), ' ');
        // Line breaks in a description are followed by the indent, so that its further lines start
        // in the same column.
        for (const char *c = command.description; *c; ++c)
            help += *c == '\n' ? "\n" + indent : std::string(1, *c);
        help += "\n";
    }
    return help;
}
