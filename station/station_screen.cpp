// The layout: the title on row 1, messages on rows 2 and 3, the prompt on
// row 4; the lanes share the rows down to the foot, which holds the shift's
// figures and two rows for the last warning. A lane of five rows or more
// shows its result in big letters at its right, as large as its room
// allows, and the failing pairs named and drawn on the connector at its left.
#include "station/station_screen.h"

#include "platform/printable_text.h"
#include "platform/tty/code_page_437.h"
#include "record/line_names.h"
#include "station/big_letters.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

namespace {

// Rows and columns count from 1. These rows join without a gap (messages 2 and 3, prompt 4, lanes
// from 5), so moving one means moving those after it.
const int message_row = 2, message_rows = 2, prompt_row = 4, first_lane_row = 5;
const int warning_rows = 2;        // under the figures
const int text_width = 48;         // of a lane's text beside its big letters
const int big_letters_column = 50;
const unsigned char no_such_character = 0xFE;  // a square, as the menu shows one

// Empty while a lane waits or runs, which draw_lane takes as no word to draw.
const char *word_of(lane::phase state)
{
    switch (state) {
    case lane::phase::passed: return "PASS";
    case lane::phase::failed: return "FAIL";
    case lane::phase::error: return "ERROR";
    default: return "";
    }
}

cell_look look_of(lane::phase state)
{
    switch (state) {
    case lane::phase::passed: return cell_look::pass;
    case lane::phase::failed: return cell_look::fail;
    case lane::phase::error: return cell_look::error;
    default: return cell_look::plain;
    }
}

std::string progress_bar(int percent, int width)
{
    // Rounded down, so that the bar is full only at 100: 99 % of 32 cells fills 31. Needs percent
    // from 0 to 100, as a larger one would make the count of dots negative, and huge once cast to
    // size_t.
    int filled = width * percent / 100;
    char figure[8];
    snprintf(figure, sizeof figure, " %3d%%", percent);
    return "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "]" + figure;
}

// The connector seen from its pairs: lower line Lk above upper line
// U(31-k), a column per pair, the failing ones marked.
std::string connector_row(const lane &lane, char side)
{
    // One string serves both rows, since pair k stands in column k of each: pair 3 marks L3 with
    // U28 under it. Pairs must be 0 to 31. The two labels are equally long, which keeps the
    // columns in line.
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
        // A name goes in only if the count of those left would still fit after it; the last name
        // needs no such room. Take three names of 6 letters and a width of 20: the first fits, the
        // second would need 6 + 8 + 8 = 22, so the row is the first name and "+2 more". A width of
        // 22 holds all three.
        if (text.size() + next.size() + (i + 1 < names.size() ? more.size() : 0) > width)
            return text + more;
        text += next;
    }
    return text;
}

// The good pairs that the check named marginal: a pass that may not last.
std::vector<std::string> marginal_names(const lane &lane)
{
    std::vector<std::string> names;
    for (int pair : lane.marginal_pairs)
        if (std::find(lane.failing_pairs.begin(), lane.failing_pairs.end(), pair) == lane.failing_pairs.end())
            names.push_back(pair_name(pair));
    return names;
}

std::string heading(const lane &lane, size_t number)
{
    std::string text = std::to_string(number) + "  " + lane.address;
    // A released lane keeps its serial until the next check starts on it, so the old one is shown
    // as past.
    if (!lane.serial.empty())
        text += (lane.released ? "  was " : "  serial ") + lane.serial;
    return text;
}

// Text over rows of at most width characters, broken between words (a
// word longer than a row is cut).
std::vector<std::string> wrapped(const std::string &text, size_t width)
{
    std::vector<std::string> rows;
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
        // Cuts a word longer than a row: at width 5, abcdefgh gives the row abcde, and fgh stays
        // for the next word to join. Width must be at least 1, or the loop would not end.
        for (; row.size() > width; row.erase(0, width))
            rows.push_back(row.substr(0, width));
    }
    if (!row.empty())
        rows.push_back(row);
    return rows;
}

// What the verdict line says after "PASS card at D000: ", which the big
// letters and the heading show.
std::string verdict_detail(const std::string &verdict)
{
    size_t colon = verdict.find(": ");
    return colon == std::string::npos ? verdict : verdict.substr(colon + 2);
}

struct text_row {
    std::string text;
    cell_look look = cell_look::plain;
};

// The rows of text under the heading, as many as fit.
std::vector<text_row> lane_text(const lane &lane, bool takes_next, int width)
{
    // The order is by weight: draw_lane shows the rows from the top and drops those its height has
    // no place for.
    std::vector<text_row> rows;
    if (lane.not_kept)
        rows.push_back({"NOT KEPT: this run is in neither the store nor the spool", cell_look::fail});
    if (takes_next)
        rows.push_back({lane.released ? "released: takes the next new serial" : "takes the next new serial",
                        cell_look::marked});
    switch (lane.state) {
    case lane::phase::waiting:
        if (!takes_next)
            rows.push_back({"no serial yet"});
        break;
    case lane::phase::running:
        // The 16 are "checking " (9), the brackets (2) and the figure, such as " 100%" (5); a
        // width of 48 leaves a bar of 32.
        rows.push_back({"checking " + progress_bar(lane.percent, width - 16)});
        break;
    case lane::phase::error:
        for (auto &row : wrapped(lane.summary, size_t(width)))
            rows.push_back({row});
        break;
    case lane::phase::passed:
    case lane::phase::failed:
        for (auto &row : wrapped(verdict_detail(lane.summary), size_t(width)))
            rows.push_back({row});
        if (!marginal_names(lane).empty())
            rows.push_back({"marginal: " + names_of(marginal_names(lane), size_t(width) - strlen("marginal: ")),
                            cell_look::marked});
        if (!lane.failing_names.empty()) {
            rows.push_back({names_of(lane.failing_names, size_t(width))});
            rows.push_back({connector_row(lane, 'L')});
            rows.push_back({connector_row(lane, 'U')});
        }
        break;
    }
    return rows;
}

// The largest letters that fit: scale times five rows high and scale times
// as wide.
int letters_scale(const std::string &word, int height, int width)
{
    // Tries the next size up and stops at the first that fails: where the width allows, 14 rows
    // take scale 2 (10 rows) but not 3 (15). The width leaves out the gap after the last letter.
    // Scale 1 is given even where it does not fit, and an empty word is bound by the height alone.
    int scale = 1;
    while (big_letter_rows * (scale + 1) <= height &&
           int(word.size()) * big_letter_width * (scale + 1) - (scale + 1) <= width)
        ++scale;
    return scale;
}

void put_big_word(canvas &screen, const std::string &word, cell_look look, int column, int top, int scale)
{
    // Each dot of a letter becomes a square of scale by scale: at scale 2, rows 0 and 1 both read
    // row 0 of the letters, and dot 3 begins 6 columns in. Spaces are not put, so what is already
    // there stays.
    for (int row = 0; row < big_letter_rows * scale; ++row) {
        std::string base = big_letters_row(word, row / scale);
        for (size_t i = 0; i < base.size(); ++i)
            if (base[i] != ' ')
                screen.put(column + int(i) * scale, top + row, std::string(size_t(scale), base[i]), look);
    }
}

void draw_lane(canvas &screen, const lane &lane, size_t number, bool takes_next, int top, int height)
{
    std::string word = word_of(lane.state);
    cell_look look = look_of(lane.state);
    cell_look heading_look = takes_next ? cell_look::marked : cell_look::plain;
    if (height >= big_letter_rows) {
        screen.put(1, top, heading(lane, number), heading_look, text_width);
        std::vector<text_row> rows = lane_text(lane, takes_next, text_width);
        for (int i = 0; i < int(rows.size()) && i + 1 < height; ++i)
            screen.put(1, top + 1 + i, rows[size_t(i)].text, rows[size_t(i)].look, text_width);
        int room = screen.columns - big_letters_column;
        // Above the least height one row is kept from the letters for the rule under the lane: 11
        // rows allow letters of 10 at scale 2, while 10 rows leave them 9, so scale 1. A lane of
        // exactly five rows has no rule.
        int scale = letters_scale(word, height - (height > big_letter_rows ? 1 : 0), room);
        if (!word.empty())
            put_big_word(screen, word, look, big_letters_column, top, scale);
        if (height > big_letter_rows * scale)
            screen.put(1, top + height - 1, std::string(size_t(screen.columns - 1), '-'));
        return;
    }
    // Too many cards for big letters: the word at the heading's end.
    std::string first = heading(lane, number);
    screen.put(1, top, first, heading_look, big_letters_column - 2);
    if (!word.empty())
        screen.put(big_letters_column, top, " >>> " + word + " <<< ", look);
    // The word stands on the heading's row only, so the text may use the full width; a lane one
    // row high shows its heading alone.
    std::vector<text_row> rows = lane_text(lane, takes_next, screen.columns - 1);
    for (int i = 0; i < int(rows.size()) && i + 1 < height; ++i)
        screen.put(1, top + 1 + i, rows[size_t(i)].text, rows[size_t(i)].look);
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
    // Old figures stay on the screen while newer ones are due, with the note at the end to say so.
    return line + std::to_string(f.cards) + (f.cards == 1 ? " card, " : " cards, ") + std::to_string(f.passed) +
           " passed, first-pass yield " + yield + ", " + std::to_string(f.retests) +
           (f.retests == 1 ? " retest" : " retests") + (model.figures_due ? " (reading the records)" : "");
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

const lane *lane_asked_to_release(const station_model &model, size_t *number)
{
    for (size_t i = 0; i < model.lanes.size(); ++i)
        if (model.lanes[i].asked_to_release) {
            *number = i + 1;
            return &model.lanes[i];
        }
    return nullptr;
}

// The prompt row; gives the cursor's column.
int draw_prompt(canvas &screen, const station_model &model)
{
    size_t number = 0;
    // The branches stand in the order in which take_key tries them, so that the prompt shown is
    // the one the next key answers: ending, the question to end, a lane's release, then typing.
    if (model.ending) {
        std::string running = running_addresses(model);
        screen.put(1, prompt_row,
                   running.empty() ? "Ending the shift" : "Ending the shift: the checks on " + running + " finish first");
        return 1;
    }
    if (model.asking_to_end) {
        std::string running = running_addresses(model);
        std::string question = "End the shift? y or ESC: end, another key: go on";
        screen.put(1, prompt_row, question + (running.empty() ? std::string() : "; running checks finish first"));
        return int(question.size()) + 1;
    }
    if (const lane *lane = lane_asked_to_release(model, &number)) {
        // The keys first: a long serial may cut the row's end.
        std::string question = "Free lane " + std::to_string(number) + " for a new card? y: yes, another key: no";
        screen.put(1, prompt_row,
                   question + "  (" + lane->address + (lane->serial.empty() ? "" : ", " + lane->serial) + ")");
        return int(question.size()) + 1;
    }
    std::string prompt = model.operator_name.empty()
                             ? (model.name_to_confirm.empty() ? "Operator's name: " : "Another name, or Enter: ")
                             : "Serial: ";
    // Prompt and text share 38 columns, which keeps the cursor at 39 or before, clear of the text
    // at 41: "Serial: " leaves 30 for typing. A prompt longer than 38 would wrap the subtraction
    // round to a huge room.
    std::string shown = in_code_page_437(typed_tail(printable_text(model.typed), 38 - prompt.size()));
    screen.put(1, prompt_row, prompt + shown);
    if (!model.operator_name.empty()) {
        const lane *next = lane_for_a_new_serial(model.lanes);
        screen.put(41, prompt_row,
                   next ? "next new serial: lane " + std::to_string(next - model.lanes.data() + 1) + " (" +
                              next->address + ")"
                        : "every card holds a serial");
    }
    return int(prompt.size() + shown.size()) + 1;
}

// Messages of the moment: the name to confirm, or why a line was refused.
std::string message_of(const station_model &model)
{
    // sign_in clears the notice when it takes a name, so an earlier refusal does not hide the
    // question to confirm.
    if (!model.notice.empty())
        return model.notice;
    if (!model.name_to_confirm.empty())
        return "Signing in as " + model.name_to_confirm + ": press Enter again to begin, or type another name";
    return "";
}

} // namespace

std::string in_code_page_437(const std::string &text)
{
    std::string cells;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length; a byte that can start no sequence counts as 1, so that
        // the loop moves on whatever the text holds.
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        // The mask keeps the lead's own bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
        // C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9. A sequence cut off by the text's end is read
        // as far as it goes.
        uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // One byte comes out per character, so a length in the result is a width on the screen; 0
        // means that the code page has no such character.
        int value = code < 0x80 ? int(code) : code_page_437_upper_value(code);
        cells += value ? char(value) : char(no_such_character);
        i += length;
    }
    return cells;
}

canvas draw_station(const station_model &model, int columns, int rows)
{
    canvas screen(columns, rows);
    std::string title = "TARNOVELIX STATION  " + model.station;
    if (!model.operator_name.empty())
        title += "   operator " + model.operator_name;
    const std::string end_key = "ESC: end the shift";
    // At 80 columns the key's 18 characters stand at 62 to 79 and the title is cut at 60, so that
    // a long name cannot run into them.
    screen.put(1, 1, in_code_page_437(title), cell_look::plain, columns - int(end_key.size()) - 2);
    screen.put(columns - int(end_key.size()), 1, end_key);

    // Converted before it is wrapped, since wrapped counts bytes and a UTF-8 letter may have
    // several.
    std::vector<std::string> message = wrapped(in_code_page_437(message_of(model)), size_t(columns - 1));
    for (int i = 0; i < int(message.size()) && i < message_rows; ++i)
        screen.put(1, message_row + i, message[size_t(i)], cell_look::marked);
    int cursor_column = draw_prompt(screen, model);

    // With 25 rows the foot is row 23 and the lanes share 18: two lanes get 9 each, eight get 2.
    // Rows left over by the division stay blank above the foot. The count is at least 1 to keep
    // the division from failing without lanes.
    int foot_row = rows - warning_rows;
    int lane_room = foot_row - first_lane_row;
    int count = std::max(int(model.lanes.size()), 1);
    int height = std::max(lane_room / count, 1);
    // Before sign-in a typed line is a name, so no lane is marked as taking the next serial.
    const lane *next = model.operator_name.empty() ? nullptr : lane_for_a_new_serial(model.lanes);
    for (size_t i = 0; i < model.lanes.size() && int(i) * height < lane_room; ++i)
        draw_lane(screen, model.lanes[i], i + 1, &model.lanes[i] == next, first_lane_row + int(i) * height, height);

    screen.put(1, foot_row, figures_line(model));
    std::vector<std::string> warning = wrapped(model.warning.empty() ? "" : "! " + model.warning, size_t(columns - 1));
    for (int i = 0; i < int(warning.size()) && i < warning_rows; ++i)
        screen.put(1, foot_row + 1 + i, warning[size_t(i)]);
    screen.cursor_column = std::min(cursor_column, columns);
    screen.cursor_row = prompt_row;
    return screen;
}
