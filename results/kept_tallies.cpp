/*
 * Keeps running sums over many cards right by replacing one card's share at a time. settle_some
 * reads a batch of marks, works out each card's present share from its runs, subtracts the share
 * stored as text in kept_cards and hands the net change to add_to_rows. The stored text has to
 * change in the same transaction as the sums, since the next tally subtracts exactly what it says.
 * The two settle functions differ in how they bound and undo that step, and read_kept_tallies
 * gives the sums back only when no mark is left.
 */
#include "results/kept_tallies.h"

#include <algorithm>

#include "results/figures.h"
#include "results/store_questions.h"

const char *const kept_tally_tables[6] = {
    "CREATE TABLE kept_groups (at_station INTEGER NOT NULL, station TEXT NOT NULL, kind INTEGER NOT NULL,"
    " period BIGINT NOT NULL, name TEXT NOT NULL, runs BIGINT NOT NULL, cards BIGINT NOT NULL,"
    " first_attempts BIGINT NOT NULL, first_passed BIGINT NOT NULL, second_passed BIGINT NOT NULL,"
    " final_passed BIGINT NOT NULL, retests BIGINT NOT NULL, unfinished BIGINT NOT NULL,"
    " timed_runs BIGINT NOT NULL, duration_sum_us BIGINT NOT NULL,"
    " PRIMARY KEY (at_station, station, kind, period, name))",
    "CREATE TABLE kept_pairs (at_station INTEGER NOT NULL, station TEXT NOT NULL, pair INTEGER NOT NULL,"
    " verdict TEXT NOT NULL, runs BIGINT NOT NULL, cards BIGINT NOT NULL,"
    " PRIMARY KEY (at_station, station, pair, verdict))",
    "CREATE TABLE kept_counts (name TEXT PRIMARY KEY, value BIGINT NOT NULL)",
    // Each card's share of the kept rows as it was tallied last, in the
    // form of contribution_text; a run without a serial has its own.
    "CREATE TABLE kept_cards (serial TEXT NOT NULL, run_id TEXT NOT NULL, tallies TEXT NOT NULL,"
    " PRIMARY KEY (serial, run_id))",
    "CREATE TABLE kept_failing (serial TEXT PRIMARY KEY, station TEXT NOT NULL, started_us BIGINT NOT NULL,"
    " result TEXT NOT NULL, reason TEXT NOT NULL, attempts BIGINT NOT NULL)",
    "CREATE INDEX kept_failing_by_start ON kept_failing (started_us)",
};

const char kept_pending_table[] =
    "CREATE TABLE kept_pending (serial TEXT NOT NULL, run_id TEXT NOT NULL, PRIMARY KEY (serial, run_id))";

// One mark to a card, however many runs it has: three runs of SN03 make the single row ('SN03',
// ''), while a run without a serial gets its own row ('', run_id). settle_some tells the two apart
// by the empty serial.
const char kept_pending_of_every_card[] =
    "INSERT INTO kept_pending (serial, run_id) SELECT DISTINCT serial, CASE WHEN serial = '' THEN run_id ELSE '' END"
    " FROM runs";

namespace {

// The order is that of the counts in group_counts, matched by position alone: add_to_rows binds
// count i to column i, and read_kept_tallies reads it back the same way. A column added or moved
// here needs the array, the table and the zero-filled branches of the reading statement changed
// with it.
const char *const group_columns[] = {"runs",         "cards",   "first_attempts", "first_passed", "second_passed",
                                     "final_passed", "retests", "unfinished",     "timed_runs",   "duration_sum_us"};

// False when a group's counts all cancelled out, as for a card tallied again with nothing changed;
// its row is then not written at all.
bool any(const kept_tallies::group_counts &counts)
{
    return std::any_of(counts.begin(), counts.end(), [](int64_t count) { return count != 0; });
}

// The differences added to the kept rows.
void add_to_rows(sql_connection &db, const kept_tallies &change)
{
    std::string columns, values, sums;
    for (size_t i = 0; i < std::size(group_columns); ++i) {
        std::string column = group_columns[i];
        columns += ", " + column;
        // The key takes $1 to $5, so count 0 is $6 and count 9 is $15.
        values += ", $" + std::to_string(i + 6);
        sums += (i ? ", " : "") + column + " = kept_groups." + column + " + excluded." + column;
    }
    // A group not yet kept starts from the difference itself; for one that is, the difference is
    // added to the row, and a negative one lowers it.
    const std::string group_sql = "INSERT INTO kept_groups (at_station, station, kind, period, name" + columns +
                                  ") VALUES ($1, $2, $3, $4, $5" + values +
                                  ") ON CONFLICT (at_station, station, kind, period, name) DO UPDATE SET " + sums;
    for (const auto &[group, counts] : change.groups) {
        if (!any(counts))
            continue;
        std::vector<sql_value> parameters{int64_t(group.at_station), group.station, int64_t(group.kind), group.period,
                                          group.name};
        parameters.insert(parameters.end(), counts.begin(), counts.end());
        db.execute(group_sql, parameters);
    }
    for (const auto &[key, counts] : change.pairs)
        if (counts[0] || counts[1])
            db.execute("INSERT INTO kept_pairs (at_station, station, pair, verdict, runs, cards)"
                       " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (at_station, station, pair, verdict) DO UPDATE"
                       " SET runs = kept_pairs.runs + excluded.runs, cards = kept_pairs.cards + excluded.cards",
                       {int64_t(key.at_station), key.station, int64_t(key.pair), key.verdict, counts[0], counts[1]});
    // read_kept_tallies takes "cards" by its name and any other name as the failing count, so a
    // third count would need a case of its own there.
    for (const auto &[name, value] : {std::make_pair("cards", change.cards), std::make_pair("failing", change.failing)})
        if (value)
            db.execute("INSERT INTO kept_counts (name, value) VALUES ($1, $2) ON CONFLICT (name) DO UPDATE"
                       " SET value = kept_counts.value + excluded.value",
                       {std::string(name), value});
}

// The card's row among those that still fail, or none.
void keep_card(sql_connection &db, const std::string &serial, const kept_tallies &card)
{
    // Deleting first covers both outcomes: a card that no longer fails just loses its row, and one
    // that still does gets a fresh row without breaking the primary key on serial.
    db.execute("DELETE FROM kept_failing WHERE serial = $1", {serial});
    for (const auto &failing : card.failing_cards)
        db.execute("INSERT INTO kept_failing (serial, station, started_us, result, reason, attempts)"
                   " VALUES ($1, $2, $3, $4, $5, $6)",
                   {failing.serial, failing.station, failing.started_us, std::string(run_result_id(failing.result)),
                    failing.reason, int64_t(failing.attempts)});
}

// A card's share of the kept rows as text: numbers, and texts each after
// its length, so that any byte of a name is kept as it is.
void put_number(std::string &text, int64_t number) { text += std::to_string(number) + ","; }
// The length counts bytes and comes first, so a comma within the value does no harm: "a,b" is
// stored as "3,a,b".
void put_text(std::string &text, const std::string &value)
{
    put_number(text, int64_t(value.size()));
    text += value;
}

// The groups are preceded by their number and the pairs are not, as the pairs run to the end of
// the text. A card with the counts 1 and 0 and neither groups nor pairs gives "1,0,0,".
// contribution_of_text must read the fields in this same order, and texts already stored in
// kept_cards have to stay readable when it changes.
std::string contribution_text(const kept_tallies &card)
{
    std::string text;
    put_number(text, card.cards);
    put_number(text, card.failing);
    put_number(text, int64_t(card.groups.size()));
    for (const auto &[group, counts] : card.groups) {
        put_number(text, group.at_station);
        put_text(text, group.station);
        put_number(text, group.kind);
        put_number(text, group.period);
        put_text(text, group.name);
        for (int64_t count : counts)
            put_number(text, count);
    }
    for (const auto &[key, counts] : card.pairs) {
        put_number(text, key.at_station);
        put_text(text, key.station);
        put_number(text, key.pair);
        put_text(text, key.verdict);
        for (int64_t count : counts)
            put_number(text, count);
    }
    return text;
}

class contribution_reader {
public:
    explicit contribution_reader(const std::string &text) : text_(text) {}
    bool more() const { return at_ < text_.size(); }
    int64_t number()
    {
        size_t end = text_.find(',', at_);
        if (end == std::string::npos)
            throw store_error("a card's kept tallies are damaged: " + text_.substr(0, 40));
        int64_t value = std::stoll(text_.substr(at_, end - at_));
        at_ = end + 1;
        return value;
    }
    // number() leaves at_ just past the comma, which is where the value's own bytes begin.
    std::string text()
    {
        size_t size = size_t(number());
        std::string value = text_.substr(at_, size);
        at_ += size;
        return value;
    }

private:
    // A reference, not a copy: the text must outlive the reader.
    const std::string &text_;
    size_t at_ = 0;
};

kept_tallies contribution_of_text(const std::string &text)
{
    kept_tallies card;
    // No text means a card that was not tallied before; its share is empty, so subtracting it
    // changes nothing.
    if (text.empty())
        return card;
    contribution_reader reader(text);
    card.cards = reader.number();
    card.failing = reader.number();
    for (int64_t groups = reader.number(); groups > 0; --groups) {
        kept_tallies::group group;
        group.at_station = reader.number() != 0;
        group.station = reader.text();
        group.kind = int(reader.number());
        group.period = reader.number();
        group.name = reader.text();
        auto &counts = card.groups[group];
        for (auto &count : counts)
            count = reader.number();
    }
    // Past the counted groups, whatever remains is pairs.
    while (reader.more()) {
        kept_tallies::pair_key key;
        key.at_station = reader.number() != 0;
        key.station = reader.text();
        key.pair = int(reader.number());
        key.verdict = reader.text();
        auto &counts = card.pairs[key];
        for (auto &count : counts)
            count = reader.number();
    }
    return card;
}

// A few pending cards tallied again, in the caller's transaction: what
// their runs add now in place of what they added when tallied last. False
// when none were pending.
bool settle_some(sql_connection &db, store_questions &questions)
{
    // Gathered in full before the loop, so that the queries and deletes below do not run from
    // within this query's callback.
    std::vector<std::pair<std::string, std::string>> pending;  // serial, or "" and the run
    db.query("SELECT serial, run_id FROM kept_pending LIMIT " + std::to_string(cards_per_settle), {},
             [&](const sql_row &row) { pending.push_back({row.text(0), row.text(1)}); });
    if (pending.empty())
        return false;
    kept_tallies change;
    for (const auto &[serial, run_id] : pending) {
        // A card with a serial is tallied over all the runs of that serial, a run without one by
        // itself.
        run_filter chosen;
        (serial.empty() ? chosen.run_id : chosen.serial) = serial.empty() ? run_id : serial;
        std::vector<run_outcome> runs;
        questions.each_outcome(chosen, true, [&](const run_outcome &run) { runs.push_back(run); }, false);
        std::string before;
        db.query("SELECT tallies FROM kept_cards WHERE serial = $1 AND run_id = $2", {serial, run_id},
                 [&](const sql_row &row) { before = row.text(0); });
        kept_tallies after = card_contribution(runs);
        // The new share goes in and the old one comes out, which leaves the difference: a group
        // where the card counted 1 run before and counts 2 now changes by +1. Cards of the same
        // batch add up in one change.
        add_tallies(change, after, 1);
        add_tallies(change, contribution_of_text(before), -1);
        db.execute("DELETE FROM kept_cards WHERE serial = $1 AND run_id = $2", {serial, run_id});
        // A card whose runs are all gone keeps no row here; its old share has been taken out
        // above.
        if (!runs.empty())
            db.execute("INSERT INTO kept_cards (serial, run_id, tallies) VALUES ($1, $2, $3)",
                       {serial, run_id, contribution_text(after)});
        // kept_failing is keyed by serial alone, so runs without one are left out of it.
        if (!serial.empty())
            keep_card(db, serial, after);
        // The mark goes in the same transaction as the new share is written; were it removed in an
        // earlier one, a failure between them would leave stale sums that look settled.
        db.execute("DELETE FROM kept_pending WHERE serial = $1 AND run_id = $2", {serial, run_id});
    }
    // Written once for the whole batch: many cards that touch the same station's row cost one
    // update of it.
    add_to_rows(db, change);
    return true;
}

} // namespace

// Each round commits by itself, so a failure loses only the round it happens in. With 1200 cards
// marked, three rounds take 500, 500 and 200, and a fourth finds none and returns; with rounds at
// 2, 200 stay marked for a later call.
void settle_kept_tallies(sql_connection &db, const std::string &name, size_t rounds)
{
    store_questions questions(db, name);
    for (size_t round = 0; round < rounds; ++round) {
        write_transaction transaction(db);
        if (!settle_some(db, questions))
            return;
        transaction.commit();
    }
}

void settle_kept_tallies_within(sql_connection &db, const std::string &name)
{
    store_questions questions(db, name);
    db.execute("SAVEPOINT kept_tally");
    try {
        settle_some(db, questions);
    } catch (const store_error &) {
        // PostgreSQL refuses further statements in a transaction after an error until it is rolled
        // back to a savepoint, so this is what lets the caller go on. The savepoint itself
        // survives the rollback, hence the release below on both paths.
        db.execute("ROLLBACK TO kept_tally");
    }
    db.execute("RELEASE kept_tally");
}

std::optional<kept_tallies> read_kept_tallies(sql_connection &db, size_t failing_cards)
{
    // One statement, one snapshot: the pending runs, the groups, the
    // pairs, the counts, the most recent failing cards (all of those that
    // share the last one's start, to be ordered by serial here).
    std::string sums;
    for (const char *column : group_columns)
        sums += std::string(", ") + column;
    const std::string limit = std::to_string(failing_cards);
    // Every branch must yield the same 18 columns: what kind of row it is, one flag, four texts
    // and twelve numbers, with '' and 0 for those it does not use. The first branch sits in a
    // subquery so that its LIMIT 1 applies to the pending marks alone.
    std::string sql =
        "SELECT * FROM (SELECT 0 AS what, 0 AS a, '' AS t1, '' AS t2, '' AS t3, '' AS t4, 0 AS n0, 0 AS n1, 0 AS n2,"
        " 0 AS n3, 0 AS n4, 0 AS n5, 0 AS n6, 0 AS n7, 0 AS n8, 0 AS n9, 0 AS n10, 0 AS n11 FROM kept_pending LIMIT 1) p"
        " UNION ALL SELECT 1, at_station, station, name, '', '', kind, period" + sums + " FROM kept_groups"
        " UNION ALL SELECT 2, at_station, station, verdict, '', '', pair, runs, cards, 0, 0, 0, 0, 0, 0, 0, 0, 0"
        " FROM kept_pairs"
        " UNION ALL SELECT 3, 0, name, '', '', '', value, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 FROM kept_counts";
    // The inner query finds the start of the last card within the limit, and the outer one takes
    // all from there on: with starts 50, 40, 40 and a limit of 2 the bound is 40.
    if (failing_cards > 0)
        sql += " UNION ALL SELECT 4, 0, serial, station, result, reason, started_us, attempts, 0, 0, 0, 0, 0, 0, 0, 0,"
               " 0, 0 FROM kept_failing WHERE started_us >= (SELECT MIN(started_us) FROM (SELECT started_us"
               " FROM kept_failing ORDER BY started_us DESC LIMIT " + limit + ") l)";
    kept_tallies kept;
    bool pending = false;
    db.query(sql, {}, [&](const sql_row &row) {
        switch (row.integer(0)) {
        case 0: pending = true; break;
        case 1: {
            kept_tallies::group group{row.integer(1) != 0, row.text(2), int(row.integer(6)), row.integer(7),
                                      row.text(3)};
            auto &counts = kept.groups[group];
            // Columns 6 and 7 hold kind and period, so the ten counts are columns 8 to 17.
            for (size_t i = 0; i < counts.size(); ++i)
                counts[i] = row.integer(int(8 + i));
            break;
        }
        case 2:
            kept.pairs[{row.integer(1) != 0, row.text(2), int(row.integer(6)), row.text(3)}] = {row.integer(7),
                                                                                                  row.integer(8)};
            break;
        case 3: (row.text(2) == "cards" ? kept.cards : kept.failing) = row.integer(6); break;
        default: {
            kept_tallies::card card{row.text(2), row.text(3), row.text(5), row.integer(6), run_result::error,
                                    long(row.integer(7))};
            run_result_from_id(row.text(4), &card.result);
            kept.failing_cards.push_back(card);
        }
        }
    });
    // Sums read beside a mark may lack that card's latest runs, so they are dropped whole and the
    // caller is told there are none.
    if (pending)
        return std::nullopt;
    return kept;
}
