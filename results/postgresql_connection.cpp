// The store that all stations of a line share, on a PostgreSQL server.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "results/libpq_library.h"
#include "results/pipelined_writer.h"
#include "results/sql_connection.h"
#include "results/store_backends.h"
#include "results/store_error.h"
#include "results/store_url.h"

namespace {

// The forms in which libpq asks for a result.
const int text_format = 0, binary_format = 1;

// A result, cleared however its use ends.
typedef std::unique_ptr<PGresult, void (*)(PGresult *)> postgresql_result;

// One writer at a time, under a lock of the database's own: the first
// writers of an empty database would race to make its tables, writers of
// one card to number its attempts, and every writer to number the runs in
// the order in which they are committed.
const char writer_lock[] = "SELECT pg_advisory_xact_lock(7306541)";

// The longest the server may spend on one statement of a connection for that use.
long statement_ms(store_use use)
{
    return use == store_use::recording ? recording_statement_ms
           : use == store_use::serving ? serving_statement_ms
                                       : question_statement_ms;
}

// A station waits this long for the server before its record is spooled.
const char connect_timeout_seconds[] = "5";

// How long a connection waits for the next bytes of an answer: a server that
// sends nothing for a second longer than a statement of that use may take
// (a server that is only slow says so itself first), or for
// longest_server_silence_ms, has stopped answering, or the network between
// has. The kernel is told the same, for data that the server never
// acknowledges, and probes an idle connection, for a peer that is gone.
long silence_ms(store_use use) { return std::min(statement_ms(use) + 1000, longest_server_silence_ms); }

// Sent as the connection starts, rather than statements of their own: no
// statement waits longer than its use allows (a station's record a few
// seconds, an engineer's question over the whole store an hour), and the
// server's notices stay its own.
std::string session_settings(store_use use)
{
    std::string settings =
        "-c statement_timeout=" + std::to_string(statement_ms(use)) + " -c client_min_messages=warning";
    // A writer prepares its few statements once and runs them again and
    // again (an import, a batch of runs a time): planned once for all their
    // values, where the server would plan many executions anew for theirs.
    if (use == store_use::recording)
        settings += " -c plan_cache_mode=force_generic_plan";
    return settings;
}
// After the user's options, which cannot undo it: a page's session writes
// nothing, whatever the user it connects as may do.
const char read_only_setting[] = " -c default_transaction_read_only=on";

// The options that the user gives: the URL's own ("options=..."), else
// PGOPTIONS, as libpq would take them. A URL that cannot be read is left to
// connecting to report.
std::string user_options(const std::string &url)
{
    PQconninfoOption *parsed = libpq().conninfo_parse(url.c_str(), nullptr);
    std::string options;
    for (PQconninfoOption *option = parsed; option && option->keyword; ++option)
        if (strcmp(option->keyword, "options") == 0 && option->val)
            options = option->val;
    libpq().conninfo_free(parsed);
    const char *environment = getenv("PGOPTIONS");
    return options.empty() && environment ? environment : options;
}

// A whole number in the server's binary form: big-endian, in two, four or
// eight bytes as its type has it; a null has none.
int64_t binary_integer(std::string_view bytes)
{
    if (bytes.empty())
        return 0;
    if (bytes.size() != 2 && bytes.size() != 4 && bytes.size() != 8)
        throw store_error("the server sent a whole number of " + std::to_string(bytes.size()) + " bytes");
    uint64_t value = 0;
    for (unsigned char byte : bytes)
        value = value << 8 | byte;
    int unused_bits = 64 - 8 * int(bytes.size());
    return int64_t(value << unused_bits) >> unused_bits;
}

// A row of a result; its whole numbers in the server's binary form, texts
// in either form as they are, when the result was asked for in binary.
class postgresql_result_row : public sql_row {
public:
    postgresql_result_row(PGresult *result, int row, bool binary = false)
        : result_(result), row_(row), binary_(binary)
    {
    }
    std::string text(int column) const override { return std::string(view(column)); }
    std::string_view view(int column) const override
    {
        return std::string_view(libpq().get_value(result_, row_, column),
                                size_t(libpq().get_length(result_, row_, column)));
    }
    int64_t integer(int column) const override
    {
        return binary_ ? binary_integer(view(column)) : strtoll(libpq().get_value(result_, row_, column), nullptr, 10);
    }
    bool is_null(int column) const override { return libpq().get_is_null(result_, row_, column); }
    void move_to(int row) { row_ = row; }

private:
    PGresult *result_;
    int row_;
    bool binary_;
};

// The rows of a COPY ... TO STDOUT (FORMAT binary), each in a message of its
// own as the server sends them, the format's header before the first.
class copied_row : public sql_row {
public:
    // False when the message is not a row (the end of the rows), a
    // store_error when it cannot be read.
    bool read(std::string_view message)
    {
        static const char signature[] = "PGCOPY\n\377\r\n";  // and its terminating zero: 11 bytes
        if (!header_read_) {
            if (message.size() < 19 || message.compare(0, 11, std::string_view(signature, 11)) != 0 ||
                binary_integer(message.substr(11, 4)) != 0)
                throw unreadable();
            size_t extension = size_t(binary_integer(message.substr(15, 4)));
            if (message.size() < 19 + extension)
                throw unreadable();
            message.remove_prefix(19 + extension);
            header_read_ = true;
            if (message.empty())
                return true;  // a header alone: no row yet
        }
        if (message.size() < 2)
            throw unreadable();
        int64_t count = binary_integer(message.substr(0, 2));
        message.remove_prefix(2);
        if (count == -1 && message.empty())
            return false;
        fields_.clear();
        for (int64_t i = 0; i < count; ++i) {
            if (message.size() < 4)
                throw unreadable();
            int64_t length = binary_integer(message.substr(0, 4));
            message.remove_prefix(4);
            if (length < -1 || int64_t(message.size()) < length)
                throw unreadable();
            fields_.push_back({message.substr(0, size_t(std::max<int64_t>(length, 0))), length == -1});
            message.remove_prefix(size_t(std::max<int64_t>(length, 0)));
        }
        if (count < 0 || !message.empty())
            throw unreadable();
        return true;
    }
    std::string text(int column) const override { return std::string(view(column)); }
    std::string_view view(int column) const override { return fields_.at(size_t(column)).bytes; }
    int64_t integer(int column) const override { return binary_integer(view(column)); }
    bool is_null(int column) const override { return fields_.at(size_t(column)).null; }

private:
    static store_error unreadable() { return store_error("the server sent rows that cannot be read"); }

    struct field {
        std::string_view bytes;
        bool null;
    };
    std::vector<field> fields_;
    bool header_read_ = false;
};

class postgresql_connection : public sql_connection, public pipelined_writer {
public:
    postgresql_connection(const std::string &url, give_up_time give_up_at, store_use use)
        : name_(redacted_url(url)), give_up_at_(give_up_at), silence_ms_(silence_ms(use))
    {
        // Later keywords win: the URL may set its own connect_timeout (and
        // the TCP settings). The
        // user's options come after the session's settings, as their
        // own would.
        std::string options = session_settings(use) + " " + user_options(url);
        if (only_reads(use))
            options += read_only_setting;
        std::string user_timeout = std::to_string(silence_ms_.count());
        const char *keywords[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                  "keepalives_count", "tcp_user_timeout", "dbname", "options", nullptr};
        const char *values[] = {connect_timeout_seconds, "1", "5", "2", "3", user_timeout.c_str(), url.c_str(),
                                options.c_str(), nullptr};
        connection_.reset(libpq().connect_start_params(keywords, values, 1));
        if (!connection_)
            throw store_error(name_ + ": out of memory");
        // The server's notices (such as its shutdown, between statements or
        // while a connection starts) would reach standard error in lines of
        // their own; what matters of them returns as the failing statement's
        // error. So they are dropped from the first byte read.
        libpq().set_notice_processor(connection_.get(), [](void *, const char *) {}, nullptr);
        finish_connecting();
    }

    long execute(const std::string &sql, const std::vector<sql_value> &parameters) override
    {
        long changed = 0;
        send(sql, parameters);
        receive_all([&](PGresult *result) { changed = atol(libpq().cmd_tuples(result)); });
        return changed;
    }

    // The rows come one at a time, each in a result of its own, as the
    // server sends them: a question over the whole store holds one row.
    void query(const std::string &sql, const std::vector<sql_value> &parameters,
               const std::function<void(const sql_row &)> &each_row) override
    {
        send(sql, parameters);
        if (!libpq().set_single_row_mode(connection_.get()))
            fail();
        receive_all([&](PGresult *result) {
            for (int row = 0, rows = libpq().n_tuples(result); row < rows; ++row)
                each_row(postgresql_result_row(result, row));
        });
    }

    // In a plan that walks an index, which streams where the plan for the
    // last row would sort the whole answer first: through COPY, one message
    // a row and no result for any, unless the question has values, which
    // COPY cannot take; then through a cursor, a batch of rows to a FETCH.
    // In a transaction of its own unless it is in one.
    void query_many(const std::string &sql, const std::vector<sql_value> &parameters,
                    const std::function<void(const sql_row &)> &each_row) override
    {
        bool own_transaction = libpq().transaction_status(connection_.get()) == PQTRANS_IDLE;
        if (own_transaction)
            execute("BEGIN", {});
        try {
            // No sort: COPY is planned for its last row, which would sort
            // the whole answer where the walk of an index streams it. Nor
            // the plan's expressions compiled first: for a walk whose rows
            // cost a few microseconds each, that costs more than it saves.
            execute("SELECT set_config('enable_sort', 'off', true), set_config('jit', 'off', true)", {});
            if (parameters.empty())
                copy_rows(sql, each_row);
            else
                fetch_rows(sql, parameters, each_row);
            if (own_transaction)
                execute("COMMIT", {});
        } catch (...) {
            if (own_transaction)
                rollback();
            throw;
        }
    }

    bool has_table(const std::string &name) override
    {
        bool found = false;
        // pg_tables, read with the statement's snapshot, sees a table that
        // another writer made while this one waited for the writer's lock,
        // where to_regclass's cached catalog may not.
        query("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND tablename = $1", {name},
              [&](const sql_row &) { found = true; });
        return found;
    }

    void begin_writing() override
    {
        execute("BEGIN", {});
        execute(writer_lock, {});
    }

    // The statements between two synchronisation points of a pipeline are
    // one transaction of their own, committed at the second, or rolled
    // back at the first statement that fails, the rest not run.
    bool insert_new(const std::vector<sql_statement> &statements) override
    {
        send_new(statements);
        return collect_new();
    }

    // Each a part of the pipeline, which stays open until all that was sent
    // is answered.
    void send_question(const std::string &sql, const std::vector<sql_value> &parameters) override
    {
        in_pipeline([&] { send(sql, parameters); });
    }

    void read_answer(const std::function<void(const sql_row &)> &each_row) override
    {
        statement_outcome outcome = receive([&](PGresult *result) {
            for (int row = 0, rows = libpq().n_tuples(result); row < rows; ++row)
                each_row(postgresql_result_row(result, row));
        });
        end_of_answer();
        if (outcome.failed) {
            given_up_ = given_up_ || unanswered_parts_ > 0;
            fail(outcome);
        }
    }

    void send_new(std::vector<sql_statement> statements) override
    {
        PGconn *connection = connection_.get();
        // Each statement's text is parsed and planned once per connection:
        // an import sends the same few for every batch. What the server
        // answers, in order: a result for each preparation (whose name is
        // kept once it succeeds) and each statement, the lock's first.
        new_answers_ = {{nullptr, ""}};
        new_statements_ = std::move(statements);
        in_pipeline([&] {
            send(writer_lock, {});
            for (const auto &statement : new_statements_) {
                auto known = prepared_.find(statement.sql);
                std::string name = known != prepared_.end() ? known->second : "";
                for (const auto &earlier : new_answers_)
                    if (earlier.prepared_sql && *earlier.prepared_sql == statement.sql)
                        name = earlier.name;
                if (name.empty()) {
                    name = "record_" + std::to_string(++preparations_);
                    if (!libpq().send_prepare(connection, name.c_str(), statement.sql.c_str(),
                                              int(statement.parameters.size()), nullptr))
                        fail();
                    new_answers_.push_back({&statement.sql, name});
                }
                send(statement.sql, statement.parameters, name.c_str());
                new_answers_.push_back({nullptr, ""});
            }
        });
    }

    bool collect_new() override
    {
        statement_outcome first_failure;
        size_t failed_at = 0, statement = 0;
        for (const auto &expected : new_answers_) {
            statement_outcome outcome = receive([](PGresult *) {});
            if (outcome.failed && !first_failure.failed) {
                first_failure = outcome;
                failed_at = statement;
            }
            if (expected.prepared_sql && !outcome.failed)
                prepared_[*expected.prepared_sql] = expected.name;
            if (!expected.prepared_sql)
                ++statement;
        }
        new_answers_.clear();
        end_of_answer();
        // The first statement's is at 1, after the lock's.
        if (first_failure.failed && failed_at == 1 && first_failure.sqlstate == "23505")
            return false;
        if (first_failure.failed) {
            given_up_ = given_up_ || unanswered_parts_ > 0;
            fail(first_failure);
        }
        return true;
    }
    void commit() override { execute("COMMIT", {}); }
    // A connection given up mid-statement is closed instead: the server then
    // rolls back, and its lock is released.
    void rollback() noexcept override
    {
        try {
            if (!given_up_)
                execute("ROLLBACK", {});
        } catch (const store_error &) {
        }
    }

private:
    // Binary, in both: the server sends its whole numbers as they are,
    // rather than writing each in decimal for the client to read.
    void copy_rows(const std::string &sql, const std::function<void(const sql_row &)> &each_row)
    {
        PGconn *connection = connection_.get();
        send("COPY (" + sql + ") TO STDOUT (FORMAT binary)", {});
        receive_all([&](PGresult *result) {
            if (libpq().result_status(result) != PGRES_COPY_OUT)
                return;
            copied_row row;
            for (;;) {
                char *data = nullptr;
                int size = libpq().get_copy_data(connection, &data, 1);
                if (size == 0) {
                    wait_for_socket(POLLIN, give_up_at_);
                    if (!libpq().consume_input(connection))
                        fail();
                    continue;
                }
                if (size == -1)
                    return;  // the statement's end, or its error, follows
                if (size < 0)
                    fail();
                std::unique_ptr<char, void (*)(void *)> message(data, libpq().freemem);
                if (!row.read(std::string_view(data, size_t(size))))
                    continue;  // the end of the rows
                each_row(row);
            }
        });
    }

    // The next batch is asked for before this one is handled, so that the
    // server reads it meanwhile.
    void fetch_rows(const std::string &sql, const std::vector<sql_value> &parameters,
                    const std::function<void(const sql_row &)> &each_row)
    {
        const int batch_rows = 1000;
        execute("DECLARE many_rows NO SCROLL CURSOR FOR " + sql, parameters);
        auto fetch = [&] {
            in_pipeline(
                [&] { send("FETCH " + std::to_string(batch_rows) + " FROM many_rows", {}, nullptr, binary_format); });
        };
        try {
            fetch();
            for (bool more = true; more;) {
                statement_outcome outcome = receive([&](PGresult *result) {
                    int fetched = libpq().n_tuples(result);
                    more = fetched == batch_rows;
                    if (more)
                        fetch();
                    postgresql_result_row each(result, 0, true);
                    for (int row = 0; row < fetched; ++row) {
                        each.move_to(row);
                        each_row(each);
                    }
                });
                end_of_answer();
                if (outcome.failed)
                    fail(outcome);
            }
        } catch (const store_error &) {
            given_up_ = true;  // left in the middle of a pipeline
            throw;
        }
        execute("CLOSE many_rows", {});
    }

    // What send sends, a part of the pipeline of its own that ends at a
    // synchronisation point, in pipeline mode until all is answered.
    void in_pipeline(const std::function<void()> &sends)
    {
        try {
            if (unanswered_parts_ == 0 && !libpq().enter_pipeline_mode(connection_.get()))
                fail();
            sends();
            if (!libpq().pipeline_sync(connection_.get()))
                fail();
            ++unanswered_parts_;
        } catch (const store_error &) {
            given_up_ = true;  // left in the middle of a pipeline
            throw;
        }
    }

    // The synchronisation point after a part's results.
    void end_of_answer()
    {
        postgresql_result sync(next_result(), libpq().clear);
        --unanswered_parts_;
        if (!sync || libpq().result_status(sync.get()) != PGRES_PIPELINE_SYNC ||
            (unanswered_parts_ == 0 && !libpq().exit_pipeline_mode(connection_.get()))) {
            given_up_ = true;
            fail();
        }
    }

    // As PQconnectdbParams does, within the connection's connect_timeout.
    void finish_connecting()
    {
        PGconn *connection = connection_.get();
        long timeout_ms = 0;  // none, as libpq has it
        PQconninfoOption *options = libpq().conninfo(connection);
        for (PQconninfoOption *option = options; option && option->keyword; ++option)
            if (strcmp(option->keyword, "connect_timeout") == 0 && option->val)
                timeout_ms = 1000 * atol(option->val);
        libpq().conninfo_free(options);
        auto deadline = timeout_ms > 0 ? std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)
                                       : never_give_up;
        deadline = std::min(deadline, give_up_at_);
        PostgresPollingStatusType status = PGRES_POLLING_WRITING;
        while (libpq().status(connection) != CONNECTION_BAD && status != PGRES_POLLING_OK &&
               status != PGRES_POLLING_FAILED) {
            wait_for_socket(status == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
            status = libpq().connect_poll(connection);
        }
        if (libpq().status(connection) != CONNECTION_OK)
            fail();
    }

    // Until the socket is ready, or a store_error once the deadline has
    // passed or the server has been silent for the connection's bound.
    void wait_for_socket(short events, give_up_time deadline)
    {
        auto silent_until = std::chrono::steady_clock::now() + silence_ms_;
        bool silence_first = silent_until < deadline;
        deadline = std::min(deadline, silent_until);
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                given_up_ = true;
                given_up_because_ = name_ + (silence_first ? ": the server sent nothing for " +
                                                                 std::to_string(silence_ms_.count() / 1000) + " s"
                                                           : std::string(": no answer from the server in time"));
                throw store_error(given_up_because_);
            }
            int wait_ms = int(std::min<long long>(left.count(), 60000));
            pollfd socket{libpq().socket(connection_.get()), events, 0};
            int ready = poll(&socket, 1, wait_ms);
            if (ready > 0)
                return;
            if (ready < 0 && errno != EINTR)
                throw store_error(name_ + ": " + strerror(errno));
        }
    }

    // The next result of the statement sent, null after the last; read as it
    // arrives, so that a server that stops answering fails it at the deadline.
    PGresult *next_result()
    {
        PGconn *connection = connection_.get();
        while (libpq().is_busy(connection)) {
            wait_for_socket(POLLIN, give_up_at_);
            if (!libpq().consume_input(connection))
                fail();
        }
        return libpq().get_result(connection);
    }

    // How a statement's answer ended: the server's code of its error and
    // what it said of it.
    struct statement_outcome {
        bool failed = false;
        std::string sqlstate;  // none when the connection itself failed, or the statement was not run
        std::string reason;
    };

    [[noreturn]] void fail() const { fail({true, "", libpq().error_message(connection_.get())}); }

    [[noreturn]] void fail(const statement_outcome &outcome) const
    {
        // The first line says it; libpq's further lines are hints, indented
        // with tabs. The server's severity word goes too: the line is a warning.
        std::string reason = outcome.reason.substr(0, outcome.reason.find('\n'));
        for (const char *severity : {"FATAL:  ", "ERROR:  "})
            for (size_t at; (at = reason.find(severity)) != std::string::npos;)
                reason.erase(at, strlen(severity));
        // Classes 22 and 23: data exceptions and integrity constraints.
        const std::string &state = outcome.sqlstate;
        bool refused = state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0;
        throw store_error(name_ + ": " + reason, state, refused);
    }

    // prepared: the name under which the statement was prepared, if it was.
    void send(const std::string &sql, const std::vector<sql_value> &parameters, const char *prepared = nullptr,
              int result_format = text_format)
    {
        std::vector<std::string> texts;
        for (const auto &parameter : parameters)
            texts.push_back(std::holds_alternative<int64_t>(parameter) ? std::to_string(std::get<int64_t>(parameter))
                                                                        : std::get<std::string>(parameter));
        std::vector<const char *> values;
        for (const auto &text : texts)
            values.push_back(text.c_str());
        if (given_up_)
            throw store_error(given_up_because_.empty() ? name_ + ": the connection was given up" : given_up_because_);
        bool sent = prepared ? libpq().send_query_prepared(connection_.get(), prepared, int(values.size()), values.data(),
                                                            nullptr, nullptr, result_format)
                             : libpq().send_query_params(connection_.get(), sql.c_str(), int(values.size()), nullptr,
                                                         values.data(), nullptr, nullptr, result_format);
        if (!sent)
            fail();
    }

    // Every result of the statement sent, each to take until one fails; then
    // the statement has failed, once the server has said all it had to.
    statement_outcome receive(const std::function<void(PGresult *)> &take)
    {
        statement_outcome outcome;
        while (PGresult *next = next_result()) {
            postgresql_result result(next, libpq().clear);
            ExecStatusType status = libpq().result_status(next);
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE &&
                status != PGRES_COPY_OUT) {
                if (!outcome.failed) {
                    const char *state = libpq().result_error_field(next, PG_DIAG_SQLSTATE);
                    outcome = {true, state ? state : "", libpq().result_error_message(next)};
                }
            } else if (!outcome.failed) {
                try {
                    take(next);
                } catch (...) {
                    // The rest of the answer is never read: the connection
                    // cannot take another statement.
                    given_up_ = true;
                    throw;
                }
            }
        }
        return outcome;
    }

    // The statement's results, each to take; a store_error when it fails.
    void receive_all(const std::function<void(PGresult *)> &take)
    {
        statement_outcome outcome = receive(take);
        if (outcome.failed)
            fail(outcome);
    }

    std::string name_;
    give_up_time give_up_at_;
    std::chrono::milliseconds silence_ms_;
    bool given_up_ = false;  // a statement left unanswered: the connection is no longer usable
    std::string given_up_because_;  // the server's silence, said again by any later statement
    std::map<std::string, std::string> prepared_;  // the text of each statement prepared, its name
    long preparations_ = 0;
    struct answer {
        const std::string *prepared_sql;  // a preparation's; null for a statement
        std::string name;
    };
    std::vector<sql_statement> new_statements_;  // sent by send_new
    std::vector<answer> new_answers_;            // what the server answers them, in order
    int unanswered_parts_ = 0;                   // of the pipeline
    // Closed also when the constructor gives up half-way.
    std::unique_ptr<PGconn, void (*)(PGconn *)> connection_{nullptr, libpq().finish};
};

} // namespace

backend_connection connect_postgresql_store(const std::string &url, give_up_time give_up_at, store_use use)
{
    return {std::make_unique<postgresql_connection>(url, give_up_at, use), redacted_url(url)};
}
