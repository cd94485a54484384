// tarnovelix-results serve: the page of report for browsers, through
// Debian's cpp-httplib. Nothing is kept between requests: each opens the
// store to read, so that a store that goes away and comes back is seen.
#include "results/serve.h"

#include <errno.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "record/utc_time.h"
#include "results/escaping.h"
#include "results/html_report.h"
#include "results/store_url.h"

namespace {

const char program[] = "tarnovelix-results";
const char default_address[] = "127.0.0.1:8080";
// A page's questions may take as long as a large store's page takes, not the
// few seconds a station waits before it spools its run, nor the hour of an
// export; past this, the request is answered that the store did not answer.
const auto page_time_limit = std::chrono::milliseconds(serving_statement_ms);
// Requests answered at once, each with a store connection of its own: few,
// so that the pages take few of a PostgreSQL server's connections.
const size_t serving_threads = 8;
// The query parameters, each the command line's filter of that name.
const char *const filter_names[] = {"since", "until", "station", "serial", "pair"};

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

// The query's parameters read as the command line's filters: the same names,
// the same checks, the same lines when they are bad.
run_filter query_filters(const httplib::Request &request)
{
    std::vector<std::string> words{program};
    for (const auto &[name, value] : request.params) {
        bool known = false;
        for (const char *filter : filter_names)
            known = known || name == filter;
        if (!known)
            throw usage_error("unknown parameter '" + std::string(shown_argument(name.c_str()).text()) +
                              "': expected since, until, station, serial or pair");
        words.push_back("--" + name + "=" + value);
    }
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    arguments args(int(words.size()), argv.data());
    return filters(args);
}

// An answer of one line, as the command line would say it, on a page.
void answer_line(httplib::Response &response, int status, const std::string &line)
{
    response.status = status;
    std::string text = html_escaped(std::string(program) + ": " + line);
    response.set_content("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + text +
                             "</title></head>\n<body><p>" + text + "</p></body></html>\n",
                         "text/html; charset=utf-8");
}

void show_page(const httplib::Request &request, httplib::Response &response, const std::string &url, bool utc)
{
    run_filter filter;
    try {
        filter = query_filters(request);
    } catch (const usage_error &e) {
        return answer_line(response, 400, e.what());
    }
    try {
        auto store = open_store(url, std::chrono::steady_clock::now() + page_time_limit, store_use::serving);
        page_options options;
        options.utc = utc;
        dates_in_zone(filter, day_clock(options.utc));
        options.store = redacted_url(url);
        options.generated_us = wall_clock_us();
        options.links_base = "/?";
        std::ostringstream page;
        write_page(*store, filter, options, page);
        response.set_content(page.str(), "text/html; charset=utf-8");
        // Live: each look at the page asks the store again.
        response.set_header("Cache-Control", "no-store");
    } catch (const store_error &e) {
        answer_line(response, 503, e.what());
    } catch (const std::exception &e) {
        answer_line(response, 500, e.what());
    }
}

} // namespace

int tarnovelix_results_serve(results_store &, arguments &args, const std::string &url)
{
    std::string given = default_address;
    bool utc = false;
    while (!args.done())
        if (args.take_switch("--utc"))
            utc = true;
        else if (!option(args, "--listen", &given))
            args.expect_done();
    listen_address address = listen_option(given);

    // Blocked before any thread starts, so that every thread inherits the
    // mask and the one that waits for them takes them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(serving_threads); };
    // Before the body is read: what is sent with another method is not
    // taken, and the client is told to close the connection that carried it.
    server.set_pre_routing_handler([](const httplib::Request &request, httplib::Response &response) {
        if (request.method == "GET" || request.method == "HEAD")
            return httplib::Server::HandlerResponse::Unhandled;
        response.set_header("Allow", "GET, HEAD");
        response.set_header("Connection", "close");
        answer_line(response, 405, "the page is only read: " + request.method + " is not served");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/", [&](const httplib::Request &request, httplib::Response &response) {
        show_page(request, response, url, utc);
    });
    server.set_error_handler([](const httplib::Request &request, httplib::Response &response) {
        if (response.body.empty())
            answer_line(response, response.status,
                        response.status == 404 ? "no page " + request.path + " here; the page is /"
                                               : "the request was not understood");
    });

    errno = 0;
    int port = address.port == 0 ? server.bind_to_any_port(address.host)
                                 : server.bind_to_port(address.host, address.port) ? address.port : -1;
    if (port < 0)
        throw std::runtime_error("cannot listen on " + given + " (" +
                                 (errno ? strerror(errno) : "not an address of this machine") + ")");
    std::string shown_host = address.host.find(':') == std::string::npos ? address.host : "[" + address.host + "]";
    fprintf(stderr, "%s: serving %s on http://%s:%d/\n", program, redacted_url(url).c_str(), shown_host.c_str(), port);

    std::atomic<bool> listening_ended{false};
    std::atomic<int> stopped_by{0};
    std::thread waiter([&] {
        int signal_number = 0;
        sigwait(&ending, &signal_number);
        if (listening_ended)
            return;
        stopped_by = signal_number;
        // A signal that comes before the server runs waits for it to run.
        while (!server.is_running() && !listening_ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server.stop();
    });
    bool listened = server.listen_after_bind();
    listening_ended = true;
    if (stopped_by == 0)
        pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    if (stopped_by == 0 && !listened)
        throw std::runtime_error("stopped listening on " + given + " (" + strerror(errno) + ")");
    fprintf(stderr, "%s: stopped by SIG%s\n", program, sigabbrev_np(stopped_by));
    return 0;
}
