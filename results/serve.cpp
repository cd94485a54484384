// tarnovelix-results serve: the page of report for browsers, through
// libmicrohttpd. Nothing is kept between requests: each opens the store to
// read, so that a store that goes away and comes back is seen.
//
// What one client may cost is bounded: a connection's thread waits on its
// socket alone, so that a slow client holds up no other page; the
// connections held, in all and from one address; the memory a request's
// line and headers may take; the time its headers may take to come, whole.
#include "results/serve.h"

#include <errno.h>
#include <microhttpd.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "record/utc_time.h"
#include "results/escaping.h"
#include "results/export.h"
#include "results/html_report.h"
#include "results/line_now.h"
#include "results/metrics_text.h"
#include "results/store_url.h"
#include "results/wall_page.h"

namespace {

const char program[] = "tarnovelix-results";
const char default_address[] = "127.0.0.1:8080";
// A page's questions may take as long as a large store's page takes, not the
// few seconds a station waits before it spools its run, nor the hour of an
// export; past this, the request is answered that the store did not answer.
const auto page_time_limit = std::chrono::milliseconds(serving_statement_ms);
// Pages made at once, each with a store connection of its own: few, so that
// the pages take few of a PostgreSQL server's connections. Other requests
// wait their turn, their connections held.
const int pages_at_once = 8;
// The connections held at once, and from one address: a browser opens six,
// a proxy in front of serve brings everyone's from its own.
const unsigned connections_held = 128;
const unsigned connections_per_address = 32;
// A request's line and headers, and its answer's headers, in this much of
// memory per connection; a request whose headers do not fit is answered 431.
const size_t connection_memory = 32 * 1024;
// A connection closed when nothing came for this long, or when a request's
// headers, whole, took longer to come.
const unsigned idle_seconds = 10;
const auto headers_time_limit = std::chrono::seconds(10);
// After SIGINT or SIGTERM, the pages being made have this long; a page
// waiting on its store is not waited for: serve writes nothing.
const auto stopping_time_limit = std::chrono::milliseconds(500);
// The query parameters, each the command line's filter or option of that
// name, and the page of the cards that failed; the export's, its filters
// and --after.
const std::vector<const char *> parameter_names = {"since", "until", "station", "serial",  "pair",  "part",
                                                   "revision", "lot", "operator", "fixture", "target", "page"};
const std::vector<const char *> export_names = {"after", "since", "until", "station", "serial", "pair"};
// The cards that failed listed to a page: each page links to the next.
const size_t failing_per_page = 200;
// How often a page asks for itself again, so that a wall shows a new run
// within 5 s, its filters kept.
const int refresh_seconds = 3;

// The first-pass yield a station is expected to keep, in percent, for the
// alerts' metric and the page's banners.
const char default_yield_target[] = "90";
// The recent first-pass yield's window.
const int64_t day_us = 24 * 3600 * int64_t(1000000);

double yield_target_option(const std::string &value)
{
    char *end = nullptr;
    double percent = value.empty() ? -1 : strtod(value.c_str(), &end);
    if (value.empty() || *end || !(percent >= 0 && percent <= 100))
        throw usage_error("bad value '" + value + "' for --yield-target: expected a percentage from 0 to 100");
    return percent / 100;
}

// The parameters' names for a message: "since, until, ... or page".
std::string parameter_list(const std::vector<const char *> &names)
{
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += std::string(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return list;
}

// What the query asks for: its runs, the target and the page.
struct page_query {
    run_filter filter;
    double target = -1;
    std::string target_text;  // as the query gave it
    size_t page = 1;
    std::string next_page_link;  // the query without its page, "page=" last
    std::string frame_query;     // the whole query, for the wall page's frame
};

struct listen_address {
    std::string host;  // as the socket takes it: "127.0.0.1", "::1", "localhost"
    int port;
};

listen_address listen_option(const std::string &value)
{
    auto bad = [&] {
        return usage_error("bad value '" + value + "' for --listen: expected ADDRESS:PORT, such as " +
                           default_address);
    };
    size_t colon = value.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw bad();
    std::string host = value.substr(0, colon), port = value.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        throw bad();  // an IPv6 address goes in brackets
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535)
        throw bad();
    return {host, std::stoi(port)};
}

// A socket listening on the address, and the port it has; -1 and errno, or
// errno 0 where the name is no address of this machine.
std::pair<int, int> listening_socket(const listen_address &address)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    errno = 0;
    if (getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found) != 0)
        return {-1, 0};
    int fd = -1, failure = 0;
    for (addrinfo *at = found; at && fd < 0; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            failure = errno;
            continue;
        }
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd, at->ai_addr, at->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
            failure = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        errno = failure;
        return {-1, 0};
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
    int port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
                                           : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    return {fd, port};
}

// The request's query parameters, in the order of their names (a name given
// twice in the order given), each value as it was sent, a NUL in it too.
std::vector<std::pair<std::string, std::string>> query_parameters(MHD_Connection *connection)
{
    std::vector<std::pair<std::string, std::string>> parameters;
    MHD_get_connection_values_n(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void *into, MHD_ValueKind, const char *key, size_t key_size, const char *value, size_t value_size) {
            static_cast<decltype(parameters) *>(into)->emplace_back(std::string(key, key_size),
                                                                    value ? std::string(value, value_size) : "");
            return MHD_YES;
        },
        &parameters);
    std::stable_sort(parameters.begin(), parameters.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    return parameters;
}

// The query's parameters, each of one of the names, as it was sent: a NUL,
// which no word of a command line can hold, is refused rather than read as
// the value's end.
std::vector<std::pair<std::string, std::string>> checked_parameters(MHD_Connection *connection,
                                                                    const std::vector<const char *> &names)
{
    auto parameters = query_parameters(connection);
    for (const auto &[name, value] : parameters) {
        if (std::find_if(names.begin(), names.end(), [&](const char *known) { return name == known; }) ==
            names.end())
            throw usage_error("unknown parameter '" + std::string(shown_argument(name.c_str()).text()) +
                              "': expected " + parameter_list(names));
        if (value.find('\0') != std::string::npos)
            throw usage_error("bad value for " + name + ": it holds a NUL (%00)");
    }
    return parameters;
}

// Words of a command line, each "--name=value", read as the command line
// reads them: the same checks, the same lines when they are bad.
template <typename reading> auto read_as_words(std::vector<std::string> words, reading read)
{
    words.insert(words.begin(), program);
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    arguments args(int(words.size()), argv.data());
    return read(args);
}

// The page's query read as the command line's filters and --target.
page_query query_filters(MHD_Connection *connection)
{
    page_query query;
    std::vector<std::string> words;
    query.next_page_link = "/?";
    for (const auto &[name, value] : checked_parameters(connection, parameter_names)) {
        query.frame_query += (query.frame_query.empty() ? "" : "&") + uri_escaped(name) + "=" + uri_escaped(value);
        if (name == "page") {
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stol(value) < 1)
                throw usage_error("bad value '" + std::string(shown_argument(value.c_str()).text()) +
                                  "' for page: expected a page's number, from 1");
            query.page = size_t(std::stol(value));
            continue;
        }
        if (name == "target")
            query.target_text = value;
        words.push_back("--" + name + "=" + value);
        query.next_page_link += uri_escaped(name) + "=" + uri_escaped(value) + "&";
    }
    query.next_page_link += "page=";
    query.filter = read_as_words(words, [&](arguments &args) {
        return filters(args, [&](arguments &a) { return target_option(a, &query.target); });
    });
    return query;
}

// The export's query read as export reads its words.
run_filter export_query(MHD_Connection *connection)
{
    std::vector<std::string> words;
    for (const auto &[name, value] : checked_parameters(connection, export_names))
        words.push_back("--" + name + "=" + value);
    return read_as_words(words, [](arguments &args) { return export_filter(args, nullptr); });
}

struct answer {
    unsigned status = MHD_HTTP_OK;
    std::string body;
    std::vector<std::pair<const char *, std::string>> headers;
    const char *content_type = "text/html; charset=utf-8";
};

// An answer of one line, as the command line would say it, on a page;
// asking for itself again every refresh_seconds (0: never).
answer answer_line(unsigned status, const std::string &line, int refresh = 0)
{
    std::string text = html_escaped(std::string(program) + ": " + line);
    std::string again = refresh > 0 ? "<meta http-equiv=\"refresh\" content=\"" + std::to_string(refresh) + "\">" : "";
    return {status,
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">" + again + "<title>" + text +
                "</title></head>\n<body><p>" + text + "</p></body></html>\n",
            {}};
}

// Turns to make a page: pages_at_once at a time.
class page_turns {
public:
    void take()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        free_.wait(lock, [&] { return making_ < pages_at_once; });
        ++making_;
    }
    void give_back()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --making_;
        free_.notify_all();
    }
    // Until no page or export is being made: an export's reading thread
    // outlives its connection.
    void await_none()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        free_.wait(lock, [&] { return making_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable free_;
    int making_ = 0;
};

// One turn, held while it lives.
class page_turn {
public:
    explicit page_turn(page_turns &turns) : turns_(turns) { turns_.take(); }
    ~page_turn() { turns_.give_back(); }
    page_turn(const page_turn &) = delete;
    page_turn &operator=(const page_turn &) = delete;

private:
    page_turns &turns_;
};

// A served page's headers: live, each look at it asks the store again;
// and its policy, that only a header can give whole.
std::vector<std::pair<const char *, std::string>> page_headers(bool holds_frame)
{
    return {{MHD_HTTP_HEADER_CACHE_CONTROL, "no-store"}, {"Content-Security-Policy", served_policy(holds_frame)}};
}

// The wall page: the search box and the frame of the figures' page, the
// query read first so that a bad one is answered as the figures' would be.
answer wall(MHD_Connection *connection)
{
    page_query query;
    try {
        query = query_filters(connection);
    } catch (const usage_error &e) {
        return answer_line(MHD_HTTP_BAD_REQUEST, e.what());
    }
    return {MHD_HTTP_OK, wall_page(query.frame_query, query.filter.serial), page_headers(true)};
}

answer figures(MHD_Connection *connection, const std::string &url, bool utc, double yield_target, page_turns &turns)
{
    page_query query;
    try {
        query = query_filters(connection);
    } catch (const usage_error &e) {
        return answer_line(MHD_HTTP_BAD_REQUEST, e.what());
    }
    run_filter &filter = query.filter;
    page_turn turn(turns);
    try {
        auto store = open_store(url, std::chrono::steady_clock::now() + page_time_limit, store_use::serving);
        page_options options;
        options.utc = utc;
        dates_in_zone(filter, day_clock(options.utc));
        options.store = redacted_url(url);
        options.generated_us = wall_clock_us();
        // The target kept wherever the page leads.
        options.links_base =
            query.target >= 0 ? "/?target=" + uri_escaped(query.target_text) + "&" : "/?";
        options.target = query.target;
        options.failing_per_page = failing_per_page;
        options.page = query.page;
        options.next_page_link = query.next_page_link;
        options.framed = true;
        options.refresh_seconds = refresh_seconds;
        options.line_now = line_now_section(store->watch(options.generated_us - day_us), options.generated_us,
                                            yield_target, day_clock(options.utc));
        std::ostringstream made;
        write_page(*store, filter, options, made);
        return {MHD_HTTP_OK, made.str(), page_headers(false)};
    } catch (const store_error &e) {
        // A store away for a while: the wall's frame shows it back once it is.
        answer away = answer_line(MHD_HTTP_SERVICE_UNAVAILABLE, e.what(), refresh_seconds);
        away.headers = page_headers(false);
        return away;
    } catch (const std::exception &e) {
        return answer_line(MHD_HTTP_INTERNAL_SERVER_ERROR, e.what());
    }
}

// An export streamed as the store gives it: the store read on a thread of
// its own, a few chunks ahead of the client, so that memory does not grow
// with the store and a slow client only slows its own export. A client
// gone stops the reading at its next chunk.
class export_stream {
public:
    // Until the store has answered: the first chunk, the end, or its failure.
    void await_start()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !chunks_.empty() || finished_; });
    }
    bool failed_at_once()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return finished_ && written_ == 0 && !failure_.empty();
    }
    std::pair<unsigned, std::string> failure()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return {failure_status_, failure_};
    }

    // The reading thread's side.
    void write(const std::string &chunk)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return chunks_.size() < chunks_ahead || abandoned_; });
        if (abandoned_)
            throw abandoned();
        chunks_.push_back(chunk);
        ++written_;
        changed_.notify_all();
    }
    void finish(unsigned status = MHD_HTTP_OK, const std::string &failure = "")
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        failure_status_ = status;
        failure_ = failure;
        changed_.notify_all();
    }
    struct abandoned {};

    // The library's side: the next bytes for the client.
    ssize_t read(char *into, size_t most)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !chunks_.empty() || finished_; });
        if (chunks_.empty())
            return failure_.empty() ? MHD_CONTENT_READER_END_OF_STREAM : MHD_CONTENT_READER_END_WITH_ERROR;
        std::string &chunk = chunks_.front();
        size_t given = std::min(most, chunk.size() - given_);
        memcpy(into, chunk.data() + given_, given);
        given_ += given;
        if (given_ == chunk.size()) {
            chunks_.pop_front();
            given_ = 0;
            changed_.notify_all();
        }
        return ssize_t(given);
    }
    void abandon()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
        changed_.notify_all();
    }

private:
    static const size_t chunks_ahead = 4;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> chunks_;
    size_t given_ = 0;  // of the first chunk
    long written_ = 0;
    bool finished_ = false, abandoned_ = false;
    unsigned failure_status_ = MHD_HTTP_OK;
    std::string failure_;
};

const size_t export_chunk = 64 * 1024;

// The time each connection's request headers take, whole: a client that
// sends a line now and then, each within the idle bound, is closed once
// they have taken headers_time_limit. From the connection's start or its
// last answer to the request's last header.
class headers_clock {
public:
    headers_clock() : watcher_([this] { watch(); }) {}
    ~headers_clock()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        changed_.notify_one();
        watcher_.join();
    }

    void started(MHD_Connection *connection)
    {
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        std::lock_guard<std::mutex> lock(mutex_);
        due_[connection] = {info ? info->connect_fd : -1, clock::now() + headers_time_limit};
        changed_.notify_one();
    }
    // Its headers came.
    void came(MHD_Connection *connection) { set(connection, clock::time_point::max()); }
    // Answered: the next request's headers are awaited.
    void answered(MHD_Connection *connection) { set(connection, clock::now() + headers_time_limit); }
    // The library calls this before it closes the socket: no other
    // connection can have its number while it is here.
    void closed(MHD_Connection *connection)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        due_.erase(connection);
    }

private:
    typedef std::chrono::steady_clock clock;
    struct awaited {
        int fd;
        clock::time_point due;
    };

    void set(MHD_Connection *connection, clock::time_point due)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = due_.find(connection);
        if (found != due_.end())
            found->second.due = due;
        changed_.notify_one();
    }

    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!ending_) {
            clock::time_point next = clock::time_point::max(), now = clock::now();
            for (auto &[connection, waiting] : due_) {
                if (waiting.due <= now && waiting.fd >= 0) {
                    // The connection's thread sees the end of its input and
                    // closes the connection.
                    shutdown(waiting.fd, SHUT_RDWR);
                    waiting.due = clock::time_point::max();
                }
                next = std::min(next, waiting.due);
            }
            if (next == clock::time_point::max())
                changed_.wait(lock);
            else
                changed_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<MHD_Connection *, awaited> due_;
    bool ending_ = false;
    std::thread watcher_;  // last: it starts with the rest made
};

struct server {
    std::string url;
    bool utc;
    double yield_target;
    page_turns turns;
    headers_clock headers;
};

MHD_Result queue(MHD_Connection *connection, answer given)
{
    auto *body = new std::string(std::move(given.body));
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void *text) { delete static_cast<std::string *>(text); }, body);
    if (!response) {
        delete body;
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, given.content_type);
    for (const auto &[name, value] : given.headers)
        MHD_add_response_header(response, name, value.c_str());
    MHD_Result queued = MHD_queue_response(connection, given.status, response);
    MHD_destroy_response(response);
    return queued;
}

// The line's figures for a plant's monitoring, in the format its Accept
// header asks for. Its parameters are none.
answer metrics_answer(MHD_Connection *connection, server &served)
{
    if (!query_parameters(connection).empty())
        return answer_line(MHD_HTTP_BAD_REQUEST, "the metrics take no parameters");
    const char *accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT);
    metrics_format format = format_accepted(accept ? accept : "");
    page_turn turn(served.turns);
    try {
        auto store = open_store(served.url, std::chrono::steady_clock::now() + page_time_limit, store_use::serving);
        int64_t now = wall_clock_us();
        answer figures{MHD_HTTP_OK,
                       metrics_text(store->watch(now - day_us), now, served.yield_target, format),
                       {{MHD_HTTP_HEADER_CACHE_CONTROL, "no-store"}}};
        figures.content_type = content_type(format);
        return figures;
    } catch (const store_error &e) {
        return answer_line(MHD_HTTP_SERVICE_UNAVAILABLE, e.what());
    } catch (const std::exception &e) {
        return answer_line(MHD_HTTP_INTERNAL_SERVER_ERROR, e.what());
    }
}

// The runs that export gives, as it gives them: the head once the store has
// answered, then the runs as they are read. A store that fails midway ends
// the answer unfinished (no last chunk), so that a collector does not take
// the runs it has for all of them.
MHD_Result queue_export(MHD_Connection *connection, server &served, bool csv)
{
    run_filter filter;
    try {
        filter = export_query(connection);
    } catch (const usage_error &e) {
        return queue(connection, answer_line(MHD_HTTP_BAD_REQUEST, e.what()));
    }
    auto stream = std::make_shared<export_stream>();
    auto turn = std::make_unique<page_turn>(served.turns);
    std::thread([stream, filter, csv, &served, turn = std::move(turn)] {
        try {
            auto store = open_store(served.url, std::chrono::steady_clock::now() + page_time_limit,
                                    store_use::import_source);
            write_export(*store, filter, csv, export_chunk, [&](const std::string &chunk) { stream->write(chunk); });
            stream->finish();
        } catch (const export_stream::abandoned &) {
            stream->finish(MHD_HTTP_OK, "abandoned");
        } catch (const run_not_stored &e) {
            stream->finish(MHD_HTTP_BAD_REQUEST, e.what());
        } catch (const store_error &e) {
            stream->finish(MHD_HTTP_SERVICE_UNAVAILABLE, e.what());
        } catch (const std::exception &e) {
            stream->finish(MHD_HTTP_INTERNAL_SERVER_ERROR, e.what());
        }
    }).detach();
    stream->await_start();
    if (stream->failed_at_once()) {
        auto [status, line] = stream->failure();
        return queue(connection, answer_line(status, line));
    }
    auto *held = new std::shared_ptr<export_stream>(stream);
    MHD_Response *response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, export_chunk,
        [](void *given, uint64_t, char *into, size_t most) {
            return (*static_cast<std::shared_ptr<export_stream> *>(given))->read(into, most);
        },
        held,
        [](void *given) {
            auto *stream = static_cast<std::shared_ptr<export_stream> *>(given);
            (*stream)->abandon();
            delete stream;
        });
    if (!response) {
        stream->abandon();
        delete held;
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                            csv ? "text/csv; charset=utf-8; header=present" : "application/json");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

// What the request's path, as sent, names: the library gives the path
// decoded, where "/%00" would read as "/".
enum class served_path { page, figures, runs_json, runs_csv, metrics, other };
const std::pair<const char *, served_path> served_paths[] = {
    {"/", served_path::page},
    {"/figures", served_path::figures},
    {"/runs.json", served_path::runs_json},
    {"/runs.csv", served_path::runs_csv},
    {"/metrics", served_path::metrics},
};
served_path kinds_of_path[] = {served_path::page, served_path::figures, served_path::runs_json, served_path::runs_csv,
                               served_path::metrics, served_path::other};
void *path_sent(void *, const char *uri, MHD_Connection *)
{
    for (const auto &[path, kind] : served_paths) {
        size_t length = strlen(path);
        if (strncmp(uri, path, length) == 0 && (uri[length] == '\0' || uri[length] == '?'))
            return &kinds_of_path[int(kind)];
    }
    return &kinds_of_path[int(served_path::other)];
}

MHD_Result answer_request(void *context, MHD_Connection *connection, const char *path, const char *method,
                          const char *, const char *, size_t *, void **path_kind)
{
    server &served = *static_cast<server *>(context);
    served.headers.came(connection);
    std::string method_name = method;
    if (method_name != MHD_HTTP_METHOD_GET && method_name != MHD_HTTP_METHOD_HEAD) {
        // Before the body is read: what is sent with another method is not
        // taken, and the connection that carried it is closed.
        answer refused = answer_line(MHD_HTTP_METHOD_NOT_ALLOWED, "the page is only read: " + method_name +
                                                                      " is not served");
        refused.headers = {{MHD_HTTP_HEADER_ALLOW, "GET, HEAD"}, {MHD_HTTP_HEADER_CONNECTION, "close"}};
        return queue(connection, refused);
    }
    served_path kind = *static_cast<served_path *>(*path_kind);
    bool cut_at_nul = std::any_of(std::begin(served_paths), std::end(served_paths),
                                  [&](const auto &known) { return strcmp(path, known.first) == 0; });
    if (kind == served_path::other && cut_at_nul)
        return queue(connection, answer_line(MHD_HTTP_BAD_REQUEST, "the path holds a NUL (%00); the page is /"));
    // HEAD is answered as GET is, the library leaving the body out.
    switch (kind) {
    case served_path::page:
        return queue(connection, wall(connection));
    case served_path::figures:
        return queue(connection, figures(connection, served.url, served.utc, served.yield_target, served.turns));
    case served_path::runs_json:
    case served_path::runs_csv:
        return queue_export(connection, served, kind == served_path::runs_csv);
    case served_path::metrics:
        return queue(connection, metrics_answer(connection, served));
    case served_path::other:
        break;
    }
    return queue(connection, answer_line(MHD_HTTP_NOT_FOUND, "no page " + std::string(path) +
                                                                 " here; the page is /, the runs /runs.json and "
                                                                 "/runs.csv, the metrics /metrics"));
}

} // namespace

int tarnovelix_results_serve(results_store &, arguments &args, const std::string &url)
{
    std::string given = default_address;
    bool utc = false;
    std::string target_given = default_yield_target;
    while (!args.done())
        if (args.take_switch("--utc"))
            utc = true;
        else if (!option(args, "--listen", &given) && !option(args, "--yield-target", &target_given))
            args.expect_done();
    double yield_target = yield_target_option(target_given);
    listen_address address = listen_option(given);

    auto [listener, port] = listening_socket(address);
    if (listener < 0)
        throw std::runtime_error("cannot listen on " + given + " (" +
                                 (errno ? strerror(errno) : "not an address of this machine") + ")");

    // Blocked before any thread starts, so that every thread inherits the
    // mask and this one, which waits for them, takes them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    server served{url, utc, yield_target, {}, {}};
    MHD_NotifyConnectionCallback notify = [](void *context, MHD_Connection *connection, void **,
                                             MHD_ConnectionNotificationCode what) {
        auto &clock = static_cast<server *>(context)->headers;
        what == MHD_CONNECTION_NOTIFY_STARTED ? clock.started(connection) : clock.closed(connection);
    };
    MHD_RequestCompletedCallback completed = [](void *context, MHD_Connection *connection, void **,
                                                MHD_RequestTerminationCode) {
        static_cast<server *>(context)->headers.answered(connection);
    };
    MHD_Daemon *daemon = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr,
        answer_request, &served, MHD_OPTION_LISTEN_SOCKET, listener, MHD_OPTION_CONNECTION_LIMIT, connections_held,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, connections_per_address, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        connection_memory, MHD_OPTION_CONNECTION_TIMEOUT, idle_seconds, MHD_OPTION_NOTIFY_CONNECTION, notify,
        &served, MHD_OPTION_NOTIFY_COMPLETED, completed, &served, MHD_OPTION_URI_LOG_CALLBACK, path_sent, nullptr,
        MHD_OPTION_END);
    if (!daemon) {
        close(listener);
        throw std::runtime_error("cannot serve on " + given + " (the HTTP library did not start)");
    }
    std::string shown_host = address.host.find(':') == std::string::npos ? address.host : "[" + address.host + "]";
    fprintf(stderr, "%s: serving %s on http://%s:%d/\n", program, redacted_url(url).c_str(), shown_host.c_str(), port);

    int stopped_by = 0;
    sigwait(&ending, &stopped_by);
    std::mutex stopping;
    std::condition_variable stopped;
    bool done = false;
    std::thread stopper([&] {
        MHD_stop_daemon(daemon);
        served.turns.await_none();
        std::lock_guard<std::mutex> lock(stopping);
        done = true;
        stopped.notify_one();
    });
    std::unique_lock<std::mutex> lock(stopping);
    bool in_time = stopped.wait_for(lock, stopping_time_limit, [&] { return done; });
    fprintf(stderr, "%s: stopped by SIG%s\n", program, sigabbrev_np(stopped_by));
    if (!in_time) {
        // A page still waits on its store; its answer would go nowhere.
        fflush(stderr);
        _exit(0);
    }
    lock.unlock();
    stopper.join();
    return 0;
}
