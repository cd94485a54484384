// The layout: the title and the prompt on rows 1 and 2, a lane per card on
// rows 3 to 22, the shift's figures and the last warning on rows 23 and 24.
// A lane of five rows or more shows its result in big letters at its right,
// the failing pairs named and drawn on the connector at its left.
#include "station/station_screen.h"

#include "platform/platform.h"
#include "platform/tty/code_page_437.h"
#include "station/big_letters.h"

#include <stdio.h>

#include <algorithm>
#include <string>

namespace {

const int first_lane_row = 3, lane_rows = 20;
const int text_width = 48;       // of a lane's text beside its big letters
const int big_letters_column = 50;

// UTF-8 text (an operator's name) as the PC's screen holds it: a character
// a cell, in code page 437, '?' where it has none.
std::string in_code_page_437(const std::string &text)
{
    std::string cells;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        int value = code < 0x80 ? int(code) : code_page_437_upper_value(code);
        cells += value ? char(value) : '?';
        i += length;
    }
    return cells;
}

// Text at a place, cut where the screen or the given width ends, so that
// nothing wraps onto the next row.
void put(int column, int row, const std::string &text, int width = station_columns)
{
    int room = std::min(width, station_columns - column + 1);
    if (room <= 0)
        return;
    gotoxy(column, row);
    cputs(in_code_page_437(text).substr(0, size_t(room)).c_str());
}

std::string progress_bar(int percent, int width)
{
    int filled = width * percent / 100;
    char figure[8];
    snprintf(figure, sizeof figure, " %3d%%", percent);
    return "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "]" + figure;
}

const char *word_of(lane::phase state)
{
    switch (state) {
    case lane::phase::passed: return "PASS";
    case lane::phase::failed: return "FAIL";
    case lane::phase::error: return "ERROR";
    default: return "";
    }
}

// The connector seen from its pairs: lower line Lk above upper line
// U(31-k), a column per pair, the failing ones marked.
std::string connector_row(const lane &lane, char side)
{
    std::string cells(32, '.');
    for (int pair : lane.failing_pairs)
        cells[size_t(pair)] = 'X';
    return std::string(1, side) + (side == 'L' ? " 0-31 |" : " 31-0 |") + cells + "|";
}

std::string names_of(const std::vector<std::string> &names, size_t width)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string more = " +" + std::to_string(names.size() - i) + " more";
        std::string next = (text.empty() ? "" : ", ") + names[i];
        if (text.size() + next.size() + (i + 1 < names.size() ? more.size() : 0) > width)
            return text + more;
        text += next;
    }
    return text;
}

std::string heading(const lane &lane, size_t number)
{
    std::string text = std::to_string(number) + "  " + lane.address;
    if (!lane.serial.empty())
        text += "  serial " + lane.serial;
    return text;
}

// Text over rows of at most width characters, broken between words (a
// word longer than a row is cut).
void add_wrapped(std::vector<std::string> &rows, const std::string &text, size_t width)
{
    std::string row;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (!row.empty() && row.size() + 1 + word.size() > width) {
            rows.push_back(row);
            row.clear();
        }
        row += (row.empty() ? "" : " ") + word;
        for (; row.size() > width; row.erase(0, width))
            rows.push_back(row.substr(0, width));
    }
    if (!row.empty())
        rows.push_back(row);
}

// What the verdict line says after "PASS card at D000: ", which the big
// letters and the heading show.
std::string verdict_detail(const std::string &verdict)
{
    size_t colon = verdict.find(": ");
    return colon == std::string::npos ? verdict : verdict.substr(colon + 2);
}

// The rows of text under the heading, as many as fit.
std::vector<std::string> lane_text(const lane &lane, int width)
{
    std::vector<std::string> rows;
    add_wrapped(rows, lane.notice, size_t(width));
    switch (lane.state) {
    case lane::phase::waiting:
        if (lane.notice.empty())
            rows.push_back("waiting for a serial");
        break;
    case lane::phase::running:
        rows.push_back("checking " + progress_bar(lane.percent, width - 16));
        break;
    case lane::phase::error:
        add_wrapped(rows, lane.summary, size_t(width));
        break;
    case lane::phase::passed:
    case lane::phase::failed:
        rows.push_back(verdict_detail(lane.summary));
        if (!lane.failing_names.empty()) {
            rows.push_back(names_of(lane.failing_names, size_t(width)));
            rows.push_back(connector_row(lane, 'L'));
            rows.push_back(connector_row(lane, 'U'));
        }
        break;
    }
    return rows;
}

void draw_lane(const lane &lane, size_t number, int top, int height)
{
    bool big = height >= big_letter_rows;
    std::string word = word_of(lane.state);
    if (big) {
        put(1, top, heading(lane, number), text_width);
        std::vector<std::string> rows = lane_text(lane, text_width);
        for (int i = 0; i < int(rows.size()) && i + 1 < big_letter_rows; ++i)
            put(1, top + 1 + i, rows[size_t(i)], text_width);
        for (int row = 0; row < big_letter_rows && !word.empty(); ++row)
            put(big_letters_column, top + row, big_letters_row(word, row));
        if (height > big_letter_rows)
            put(1, top + height - 1, std::string(station_columns - 1, '-'));
        return;
    }
    // Too many cards for big letters: the word at the heading's end.
    std::string first = heading(lane, number);
    if (!word.empty())
        first += std::string(first.size() < 50 ? 50 - first.size() : 1, ' ') + ">>> " + word + " <<<";
    put(1, top, first);
    std::vector<std::string> rows = lane_text(lane, station_columns - 1);
    for (int i = 0; i < int(rows.size()) && i + 1 < height; ++i)
        put(1, top + 1 + i, rows[size_t(i)]);
}

std::string figures_line(const station_model &model)
{
    const shift_figures &f = model.figures;
    std::string line = "Shift since " + model.started_at + " UTC: ";
    if (!f.known)
        return line + (f.problem.empty() ? "reading the records" : "records not read: " + f.problem);
    char yield[32] = "-";
    if (f.first_pass_yield >= 0)
        snprintf(yield, sizeof yield, "%.1f %%", f.first_pass_yield);
    return line + std::to_string(f.cards) + (f.cards == 1 ? " card, " : " cards, ") + std::to_string(f.passed) +
           " passed, first-pass yield " + yield + ", " + std::to_string(f.retests) +
           (f.retests == 1 ? " retest" : " retests");
}

// The typed line's end, where the cursor stands: the last characters of a
// line too long for its place.
std::string typed_tail(const std::string &typed, size_t room)
{
    return typed.size() > room ? typed.substr(typed.size() - room) : typed;
}

std::string running_addresses(const station_model &model)
{
    std::string text;
    for (const auto &lane : model.lanes)
        if (lane.state == lane::phase::running)
            text += (text.empty() ? "" : ", ") + lane.address;
    return text;
}

} // namespace

void draw_station(const station_model &model)
{
    clrscr();
    std::string title = "TARNOVELIX STATION  " + model.station;
    if (!model.operator_name.empty())
        title += "   operator " + model.operator_name;
    put(1, 1, title, 62);
    put(63, 1, "ESC: end the shift");

    int cursor_column = 1;
    if (model.ending) {
        std::string running = running_addresses(model);
        put(1, 2, running.empty() ? "Ending the shift" : "Ending the shift: the checks on " + running + " finish first");
    } else if (model.asking_to_end) {
        std::string running = running_addresses(model);
        put(1, 2, "End the shift? y or ESC: end, another key: go on" +
                      (running.empty() ? std::string() : "; running checks finish first"));
        cursor_column = 49;
    } else {
        std::string prompt = model.operator_name.empty() ? "Operator's name: " : "Serial: ";
        std::string shown = typed_tail(model.typed, 38 - prompt.size());
        put(1, 2, prompt + shown);
        cursor_column = int(prompt.size() + in_code_page_437(shown).size()) + 1;
        put(40, 2, model.notice);
    }

    int count = std::max(int(model.lanes.size()), 1);
    int height = std::max(lane_rows / count, 1);
    for (size_t i = 0; i < model.lanes.size() && int(i) * height < lane_rows; ++i)
        draw_lane(model.lanes[i], i + 1, first_lane_row + int(i) * height, height);

    put(1, 23, figures_line(model));
    if (!model.warning.empty())
        put(1, 24, "! " + model.warning);
    gotoxy(cursor_column, 2);
}
