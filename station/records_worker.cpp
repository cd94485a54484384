/*
 * Runs the slow store work on one thread, fed through a queue of runs and a flag for the figures.
 * Results gather in news_, and a byte in a pipe makes ready_fd readable, so the owner can poll it
 * and then call take_news. mutex_ guards queue, flags and news, but is let go during store work,
 * so callers do not wait for the store.
 */
#include "station/records_worker.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "results/recording.h"
#include "station/shift_records.h"
#include "station/station_backend.h"

records_worker::records_worker(const store_choice &store, const std::string &station, int64_t since_us)
    : store_(store), station_(station), since_us_(since_us)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make the records' pipe");
    ready_.reset(ends[0]);
    ready_writer_.reset(ends[1]);
    // Started last, because work() uses the other members at once.
    thread_ = std::thread([this] { work(); });
}

records_worker::~records_worker()
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    wanted_.notify_one();
    thread_.join();
}

void records_worker::read_figures()
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        figures_wanted_ = true;
    }
    wanted_.notify_one();
}

void records_worker::record(const run_record &run)
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        runs_.push_back(run);
    }
    wanted_.notify_one();
}

records_worker::news records_worker::take_news()
{
    // Drained before the news is taken: a byte written in between keeps the pipe readable, at
    // worst waking the owner for nothing. The loop ends because the pipe is non-blocking.
    char drain[64];
    while (read(ready_.get(), drain, sizeof drain) > 0) {
    }
    std::lock_guard<std::mutex> hold(mutex_);
    news taken;
    // The last figures are copied back into news_ by the swap, so news with only warnings still
    // carries them, with figures_came false.
    taken.figures = news_.figures;
    std::swap(taken, news_);
    return taken;
}

void records_worker::tell()
{
    const char byte = 0;
    ssize_t ignored = write(ready_writer_.get(), &byte, 1);  // a full pipe already says so
    (void)ignored;
}

namespace {

// The warnings of one run's keeping, as the check would print them.
std::string kept_with_warnings(const run_record &run, const store_choice &store)
{
    char *text = nullptr;
    size_t length = 0;
    FILE *warnings = open_memstream(&text, &length);
    if (warnings == nullptr) {
        deliver_run(keep_run(run, store, station_program), run, store, station_program);
        return "";
    }
    deliver_run(keep_run(run, store, station_program, warnings), run, store, station_program, warnings);
    // text and length are settled only once the stream is closed; the buffer is then ours to free.
    fclose(warnings);
    std::string said(text, length);
    free(text);
    return said;
}

} // namespace

// Runs first, so that the figures read after them count them.
void records_worker::work()
{
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        wanted_.wait(hold, [this] { return stopping_ || figures_wanted_ || !runs_.empty(); });
        if (!runs_.empty()) {
            run_record run = runs_.front();
            runs_.pop_front();
            hold.unlock();
            std::string said = kept_with_warnings(run, store_);
            hold.lock();
            if (!said.empty()) {
                news_.warnings.push_back(said);
                tell();
            }
            continue;
        }
        if (figures_wanted_) {
            // Cleared before the read, so a request made during it sets the flag again, giving
            // more_coming and another read.
            figures_wanted_ = false;
            hold.unlock();
            shift_figures figures = read_shift_figures(store_, station_, since_us_);
            hold.lock();
            news_.figures = figures;
            news_.figures_came = true;
            news_.more_coming = figures_wanted_;
            tell();
            continue;
        }
        // Reached only with no run queued and no figures wanted, so the destructor's join waits
        // for all work asked for.
        if (stopping_)
            return;
    }
}
