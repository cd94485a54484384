// The store that all stations of a line share, on a PostgreSQL server.
#include <errno.h>
#include <libpq-fe.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>

#include "results/sql_connection.h"
#include "results/sql_store.h"
#include "results/store.h"
#include "results/store_url.h"

namespace {

// A statement's result, cleared however its use ends.
typedef std::unique_ptr<PGresult, void (*)(PGresult *)> postgresql_result;

// A station waits this long for the server before its record is spooled.
const char connect_timeout_seconds[] = "5";
const char statement_timeout[] = "SET statement_timeout = 5000";

class postgresql_result_row : public sql_row {
public:
    postgresql_result_row(PGresult *result, int row) : result_(result), row_(row) {}
    std::string text(int column) const override { return PQgetvalue(result_, row_, column); }
    std::string_view view(int column) const override
    {
        return std::string_view(PQgetvalue(result_, row_, column), size_t(PQgetlength(result_, row_, column)));
    }
    int64_t integer(int column) const override { return strtoll(PQgetvalue(result_, row_, column), nullptr, 10); }
    int column(const char *name) const override { return PQfnumber(result_, name); }

private:
    PGresult *result_;
    int row_;
};

class postgresql_connection : public sql_connection {
public:
    explicit postgresql_connection(const std::string &url) : name_(redacted_url(url))
    {
        // Later keywords win: the URL may set its own connect_timeout.
        const char *keywords[] = {"connect_timeout", "dbname", nullptr};
        const char *values[] = {connect_timeout_seconds, url.c_str(), nullptr};
        connection_.reset(PQconnectStartParams(keywords, values, 1));
        if (!connection_)
            throw store_error(name_ + ": out of memory");
        // The server's notices (such as its shutdown, between statements or
        // while a connection starts) would reach standard error in lines of
        // their own; what matters of them returns as the failing statement's
        // error. So they are dropped from the first byte read.
        PQsetNoticeProcessor(connection_.get(), [](void *, const char *) {}, nullptr);
        finish_connecting();
        execute(statement_timeout, {});
        execute("SET client_min_messages = warning", {});
    }

    long execute(const std::string &sql, const std::vector<sql_value> &parameters) override
    {
        return atol(PQcmdTuples(run(sql, parameters).get()));
    }

    void query(const std::string &sql, const std::vector<sql_value> &parameters,
               const std::function<void(const sql_row &)> &each_row) override
    {
        postgresql_result result = run(sql, parameters);
        for (int row = 0, rows = PQntuples(result.get()); row < rows; ++row)
            each_row(postgresql_result_row(result.get(), row));
    }

    bool has_table(const std::string &name) override
    {
        bool found = false;
        query("SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = $1",
              {name}, [&](const sql_row &) { found = true; });
        return found;
    }

    // One writer at a time, under a lock of the database's own: the first
    // writers of an empty database would race to make its tables, and
    // writers of one card to number its attempts.
    void begin_writing() override
    {
        execute("BEGIN", {});
        execute("SELECT pg_advisory_xact_lock(7306541)", {});
    }
    void commit() override { execute("COMMIT", {}); }
    void rollback() noexcept override { PQclear(PQexec(connection_.get(), "ROLLBACK")); }

private:
    // As PQconnectdbParams does, within the connection's connect_timeout.
    void finish_connecting()
    {
        PGconn *connection = connection_.get();
        long timeout_ms = 0;  // none, as libpq has it
        PQconninfoOption *options = PQconninfo(connection);
        for (PQconninfoOption *option = options; option && option->keyword; ++option)
            if (strcmp(option->keyword, "connect_timeout") == 0 && option->val)
                timeout_ms = 1000 * atol(option->val);
        PQconninfoFree(options);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        PostgresPollingStatusType status = PGRES_POLLING_WRITING;
        while (PQstatus(connection) != CONNECTION_BAD && status != PGRES_POLLING_OK &&
               status != PGRES_POLLING_FAILED) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (timeout_ms > 0 && left.count() <= 0)
                throw store_error(name_ + ": timeout expired");
            pollfd socket{PQsocket(connection), short(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
            if (poll(&socket, 1, timeout_ms > 0 ? int(left.count()) : -1) < 0 && errno != EINTR)
                throw store_error(name_ + ": " + strerror(errno));
            status = PQconnectPoll(connection);
        }
        if (PQstatus(connection) != CONNECTION_OK)
            fail();
    }

    // sqlstate: the server's code of the error; none when the connection
    // itself failed.
    [[noreturn]] void fail(const char *sqlstate = nullptr) const
    {
        std::string reason = PQerrorMessage(connection_.get());
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        for (char &c : reason)
            if (c == '\n')
                c = ' ';
        throw store_error(name_ + ": " + reason, sqlstate ? sqlstate : "");
    }

    postgresql_result run(const std::string &sql, const std::vector<sql_value> &parameters)
    {
        std::vector<std::string> texts;
        for (const auto &parameter : parameters)
            texts.push_back(std::holds_alternative<int64_t>(parameter) ? std::to_string(std::get<int64_t>(parameter))
                                                                        : std::get<std::string>(parameter));
        std::vector<const char *> values;
        for (const auto &text : texts)
            values.push_back(text.c_str());
        postgresql_result result(PQexecParams(connection_.get(), sql.c_str(), int(values.size()), nullptr,
                                              values.data(), nullptr, nullptr, 0),
                                 PQclear);
        ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            fail(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE));
        return result;
    }

    std::string name_;
    // Closed also when the constructor gives up half-way.
    std::unique_ptr<PGconn, void (*)(PGconn *)> connection_{nullptr, PQfinish};
};

} // namespace

std::unique_ptr<results_store> open_postgresql_store(const std::string &url)
{
    return make_sql_store(std::make_unique<postgresql_connection>(url), redacted_url(url));
}
