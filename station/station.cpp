// The station an operator runs all shift: signs in once, then scans serials;
// each goes to the next card that waits for one, whose check then runs as a
// process of its own while the next serial goes to the next card. Waits in
// one poll on the keys and the checks' pipes, so that it costs nothing while
// it waits and shows a check's result as soon as the check ends.
#include "platform/platform.h"
#include "platform/printable_text.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/terminal_canvas.h"
#include "platform/terminal_wait.h"
#include "platform/tty/code_page_437.h"
#include "record/utc_time.h"
#include "record/value_rules.h"
#include "results/spool.h"
#include "results/station_reporting.h"
#include "results/store_url.h"
#include "station/card_list.h"
#include "station/check_process.h"
#include "station/lane.h"
#include "station/records_worker.h"
#include "station/station_backend.h"
#include "station/station_options.h"
#include "station/station_screen.h"

#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const int key_escape = 27, key_ctrl_c = 3, key_backspace = 8, key_delete = 127, key_enter = 13, key_line_feed = 10;
const int key_f1 = 0x3B;  // the scan code of F1; F2 to F8 follow it
// Longer than any name or serial that is taken, so that what is refused is
// refused whole.
const size_t most_typed_bytes = 256;
// As many lanes as the screen has rows for, two each.
const size_t most_lanes = 8;

// The check beside the station's own program, as installed and as built.
std::string check_path()
{
    char self[PATH_MAX];
    // readlink writes no terminating zero, hence the string built from the length below.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        platform_fail("cannot find its own program to run %s beside it", station_check_program);
    std::string path(self, size_t(length));
    // The slash is kept: "/opt/bin/tarnovelix-station" gives "/opt/bin/" and then the check's
    // name. This does not depend on the current directory or on PATH.
    return path.substr(0, path.rfind('/') + 1) + station_check_program;
}

// Writes one to three bytes, so code must be below 0x10000, which holds for all of code page 437.
// 0xE9 gives C3 A9.
std::string utf8_of(uint32_t code)
{
    std::string text;
    if (code < 0x80) {
        text += char(code);
    } else if (code < 0x800) {
        text += char(0xC0 | code >> 6);
        text += char(0x80 | (code & 0x3F));
    } else {
        text += char(0xE0 | code >> 12);
        text += char(0x80 | (code >> 6 & 0x3F));
        text += char(0x80 | (code & 0x3F));
    }
    return text;
}

void drop_last_character(std::string &text)
{
    // Continuation bytes have the top bits 10. They go first and the lead byte after them, so C3
    // A9 disappears whole and no broken UTF-8 stays behind.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty())
        text.pop_back();
}

// The check's run as the station records it when the check died before it
// could (killed, crashed): aborted, under the id the check was given, so
// that a run the check did record still counts once.
run_record aborted_run(const run_identity &identity, int signal_number)
{
    return identity_record(identity, run_result::aborted,
                           std::string("the check ended at signal ") + sigabbrev_np(signal_number) +
                               ", recorded by the station",
                           0, wall_clock_us() - identity.started_us);
}

// The name of a key that is no character of a serial or a name.
std::string control_key_name(int key)
{
    if (key == '\t')
        return "a Tab";
    if (key >= 1 && key < 32) {
        char name[16];
        snprintf(name, sizeof name, "a Ctrl-%c", '@' + key);
        return name;
    }
    return "a key that is no character";
}

class shift {
public:
    shift(const station_options &options, std::vector<std::string> backend_args, std::vector<std::string> cards)
        : options_(options), backend_args_(std::move(backend_args)), check_(check_path())
    {
        model_.station = options.station;
        for (auto &address : cards) {
            model_.lanes.emplace_back();
            model_.lanes.back().address = address;
        }
        started_us_ = wall_clock_us();
        time_t seconds = time_t(started_us_ / 1000000);
        struct tm utc;
        gmtime_r(&seconds, &utc);
        char at[8];
        snprintf(at, sizeof at, "%02d:%02d", utc.tm_hour, utc.tm_min);
        model_.started_at = at;
        try {
            store_ = choose_store(options.store_url);
        } catch (const std::invalid_argument &e) {
            platform_fail("%s", e.what());
        }
    }

    void run()
    {
        // The terminal first: a program that cannot show the screen ends at
        // once, with no thread of the records' left running as it exits.
        show();
        records_ = std::make_unique<records_worker>(store_, model_.station, started_us_);
        reporter_ = std::make_unique<station_reporter>(store_);
        records_->read_figures();
        for (;;) {
            show();
            reporter_->update(said_state());
            if (model_.ending && checks_.empty())
                break;
            std::vector<pollfd> watched;
            for (auto &check : checks_)
                watched.push_back({check.process->wait_fd(), POLLIN, 0});
            watched.push_back({records_->ready_fd(), POLLIN, 0});
            terminal_wait_for_key_or(watched.data(), watched.size());
            if (watched.back().revents)
                take_news();
            for (size_t i = watched.size() - 1; i-- > 0;)
                if (watched[i].revents)
                    follow(i);
            while (terminal_key_waiting())
                take_key(terminal_read_key());
        }
        // The runs written before the spool is counted.
        records_.reset();
        model_.notice = spool_line();
        show();
        printf("%s\n", model_.notice.c_str());
    }

private:
    struct running_check {
        size_t lane;
        run_identity identity;
        // Held by pointer because a check_process can be neither copied nor moved, while the
        // vector moves its elements when it grows or erases.
        std::unique_ptr<check_process> process;
    };

    void show()
    {
        int columns = 0, rows = 0;
        terminal_size(&columns, &rows);
        terminal_show_canvas(draw_station(model_, std::max<int>(columns, station_columns), std::max<int>(rows, station_rows)));
    }

    std::string spool_line()
    {
        long waiting = 0;
        try {
            waiting = store_.url.empty() ? 0 : spooled_runs(store_destination(store_.url));
        } catch (const std::exception &e) {
            return "Shift ended; the spool could not be read: " + printable_text(e.what());
        }
        if (waiting == 0)
            return "Shift ended; no run waits in the spool: every run is in the store";
        return "Shift ended; " + std::to_string(waiting) + (waiting == 1 ? " run waits" : " runs wait") +
               " in the spool for " + redacted_url(store_.url) + ": tarnovelix-results sync sends them";
    }

    void take_news()
    {
        records_worker::news news = records_->take_news();
        if (news.figures_came) {
            model_.figures = news.figures;
            model_.figures_due = news.more_coming;
        }
        for (auto &said : news.warnings)
            model_.warning = said.substr(0, said.find('\n'));
    }

    void follow(size_t index)
    {
        running_check &check = checks_[index];
        lane &lane = model_.lanes[check.lane];
        for (const auto &line : check.process->read_progress())
            take_progress(lane, line);
        check_end end;
        if (!check.process->finished(&end))
            return;
        std::string warning = finish_lane(lane, end);
        if (WIFSIGNALED(end.wait_status) && lane.state == lane::phase::error)
            records_->record(aborted_run(check.identity, WTERMSIG(end.wait_status)));
        if (!warning.empty())
            model_.warning = said_of(lane, check.lane, warning);
        if (lane.state == lane::phase::failed || lane.state == lane::phase::error)
            terminal_bell();
        checks_.erase(checks_.begin() + long(index));
        model_.figures_due = true;
        records_->read_figures();
    }

    // A check's warning said with what became of the run: kept in the
    // spool to be sent later, or not kept at all.
    static std::string said_of(const lane &lane, size_t index, const std::string &warning)
    {
        std::string which = "lane " + std::to_string(index + 1) + ", " + lane.serial + ": ";
        if (lane.not_kept || warning.find(" is not kept: ") != std::string::npos)
            return which + "run NOT KEPT, in neither the store nor the spool: " + warning;
        if (warning.find("to send later") != std::string::npos)
            return which + "run kept in the spool, to be sent later: " + warning;
        return which + "run kept: " + warning;
    }

    // What the line's page and monitoring are told of this station.
    station_state said_state() const
    {
        station_state state;
        state.station = model_.station;
        state.operator_name = model_.operator_name;
        state.program_version = TARNOVELIX_VERSION;
        for (const auto &lane : model_.lanes)
            state.lanes.push_back({lane.address, lane.released ? "" : lane.serial,
                                   lane.state == lane::phase::running ? "checking" : "idle"});
        return state;
    }

    void take_key(int key)
    {
        int scan = 0;
        if (key == 0)
            scan = terminal_read_key();  // a key without a character: its scan code
        if (model_.ending)
            return;
        if (model_.asking_to_end) {
            model_.asking_to_end = false;
            model_.ending = key == 'y' || key == 'Y' || key == key_escape;
            return;
        }
        for (auto &lane : model_.lanes)
            if (lane.asked_to_release) {
                lane.asked_to_release = false;
                if (key == 'y' || key == 'Y')
                    release(lane);
                return;
            }
        if (key == key_ctrl_c || key == key_escape) {
            model_.asking_to_end = true;
        } else if (key == key_enter || (key == key_line_feed && !model_.typed.empty())) {
            std::string line, fault;
            line.swap(model_.typed);
            fault.swap(model_.typed_fault);
            take_line(line, fault);
        } else if (key == key_backspace || key == key_delete) {
            drop_last_character(model_.typed);
            if (model_.typed.empty())
                model_.typed_fault.clear();
        } else if (key == 0 && scan >= key_f1 && scan < key_f1 + int(model_.lanes.size()) && model_.typed.empty() &&
                   !model_.operator_name.empty()) {
            model_.lanes[size_t(scan - key_f1)].asked_to_release = true;
        } else if (key == key_line_feed) {
            // the end of a line ended by CR LF
        } else if (model_.typed.size() < most_typed_bytes) {
            // A control key in the line: the line is refused whole, never
            // taken with it left out.
            if (key == 0 || key < ' ') {
                if (model_.typed_fault.empty())
                    model_.typed_fault = control_key_name(key);
                if (key != 0)
                    model_.typed += char(key);
            } else {
                model_.typed += utf8_of(code_page_437_unicode(key));
            }
        }
    }

    void release(lane &lane)
    {
        size_t number = size_t(&lane - model_.lanes.data()) + 1;
        if (lane.state == lane::phase::running) {
            model_.notice = "lane " + std::to_string(number) + " is checking " + lane.serial +
                            ": free it once its result shows";
            return;
        }
        lane.released = !lane.serial.empty();
        model_.notice = "lane " + std::to_string(number) + " (" + lane.address + ") takes the next new serial" +
                        (lane.serial.empty() ? "" : "; " + lane.serial + " is no longer its card's");
    }

    void take_line(const std::string &line, const std::string &fault)
    {
        std::string shown = "'" + printable_text(line) + "'";
        if (model_.operator_name.empty()) {
            sign_in(line, shown, fault);
            return;
        }
        if (line.empty())
            return;
        if (!fault.empty()) {
            model_.notice = "serial " + shown + " refused whole: it holds " + fault + "; scan it again";
            return;
        }
        if (std::string problem = serial_problem(line); !problem.empty()) {
            model_.notice = "serial " + shown + " refused: " + problem;
            return;
        }
        serial_place place = place_serial(model_.lanes, line);
        if (place.target == nullptr) {
            model_.notice = place.refusal;
            return;
        }
        model_.notice.clear();
        start_check(*place.target, line);
    }

    // A name, then Enter again on an empty line: a scan (a serial and its
    // Enter) never signs anyone in by mistake.
    void sign_in(const std::string &line, const std::string &shown, const std::string &fault)
    {
        if (line.empty()) {
            if (!model_.name_to_confirm.empty()) {
                model_.operator_name.swap(model_.name_to_confirm);
                model_.notice.clear();
            }
            return;
        }
        model_.name_to_confirm.clear();
        std::string problem = fault.empty() ? name_problem(line) : "it holds " + fault;
        if (!problem.empty()) {
            model_.notice = "name " + shown + " refused: " + problem + "; type the operator's name again";
            return;
        }
        model_.notice.clear();
        model_.name_to_confirm = line;
    }

    void start_check(lane &lane, const std::string &serial)
    {
        lane.state = lane::phase::running;
        lane.serial = serial;
        lane.released = false;
        lane.percent = 0;
        lane.summary.clear();
        lane.not_kept = false;
        lane.failing_pairs.clear();
        lane.failing_names.clear();
        lane.marginal_pairs.clear();
        run_identity identity = options_.given;
        identity.run_id = new_run_id();
        identity.program_version = TARNOVELIX_VERSION;
        identity.serial = serial;
        identity.operator_name = model_.operator_name;
        identity.station = options_.station;
        identity.card.pci_address = lane.address;
        identity.started_us = wall_clock_us();
        std::vector<std::string> argv{check_};
        for (std::string &word : check_arguments(options_, identity))
            argv.push_back(std::move(word));
        argv.insert(argv.end(), backend_args_.begin(), backend_args_.end());
        try {
            checks_.push_back({size_t(&lane - model_.lanes.data()), identity, std::make_unique<check_process>(argv)});
        } catch (const std::runtime_error &e) {
            lane.state = lane::phase::error;
            lane.summary = e.what();
            terminal_bell();
        }
    }

    const station_options &options_;
    std::vector<std::string> backend_args_;
    std::string check_;
    store_choice store_;
    int64_t started_us_ = 0;
    station_model model_;
    std::vector<running_check> checks_;
    std::unique_ptr<records_worker> records_;
    std::unique_ptr<station_reporter> reporter_;
};

} // namespace

int main(int argc, char **argv)
{
    station_options options = parse_station_options(argc, argv);
    std::vector<std::string> backend_args =
        station_backend_start(int(options.backend_args.size()) - 1, options.backend_args.data());
    std::vector<std::string> cards = cards_on_bus();
    if (cards.empty()) {
        printf("Can not find PCI-Tarnovelix card.\n");
        return 3;
    }
    // No serial may go to a lane that the screen has no room for.
    if (cards.size() > most_lanes) {
        fprintf(stderr, "%s: %zu cards found; the first %zu are checked, from %s to %s\n", station_program,
                cards.size(), most_lanes, cards.front().c_str(), cards[most_lanes - 1].c_str());
        cards.resize(most_lanes);
    }
    // Names outside ASCII drawn as the terminal's locale writes them.
    setlocale(LC_CTYPE, "");
    terminal_set_least_size(station_columns, station_rows);
    terminal_set_type_ahead(256);
    terminal_mark_unknown_sequences();
    shift(options, backend_args, cards).run();
    return 0;
}
