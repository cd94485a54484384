// The station's screen drawn from its model, apart from any terminal: what
// a lane says and in which look, where messages stand, and how large the
// verdict's letters are for the room they have.
#include "station/station_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string row_text(const canvas &screen, int row)
{
    std::string text;
    for (int column = 1; column <= screen.columns; ++column)
        text += char(screen.character(column, row));
    return text;
}

// The looks of the cells that show the text on the row, or none.
bool shown_in(const canvas &screen, int row, const std::string &text, cell_look look)
{
    size_t at = row_text(screen, row).find(text);
    if (at == std::string::npos)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (screen.look(int(at + i) + 1, row) != look)
            return false;
    return true;
}

station_model three_cards()
{
    station_model model;
    model.station = "bench-1";
    model.operator_name = "Ana";
    for (const char *address : {"0000:00:0a.0", "0000:00:0b.0", "0000:00:0c.0"}) {
        model.lanes.emplace_back();
        model.lanes.back().address = address;
    }
    model.lanes[0].serial = "SN1";
    model.lanes[0].state = lane::phase::passed;
    model.lanes[0].summary = "PASS card at D001: 32 of 32 line pairs good, 3 passes";
    model.lanes[1].serial = "SN2";
    model.lanes[1].state = lane::phase::failed;
    model.lanes[1].summary = "FAIL card at D101: 31 of 32 line pairs good, 3 passes";
    model.lanes[1].not_kept = true;
    return model;
}

// On 80x24 three lanes of five rows start at rows 5, 10 and 15.
TEST(screen, a_verdict_not_kept_is_said_on_its_lane_beside_it_in_its_look)
{
    canvas screen = draw_station(three_cards(), 80, 24);
    EXPECT_NE(row_text(screen, 10).find("2  0000:00:0b.0  serial SN2"), std::string::npos) << row_text(screen, 10);
    EXPECT_TRUE(shown_in(screen, 11, "NOT KEPT", cell_look::fail)) << row_text(screen, 11);
    EXPECT_NE(row_text(screen, 12).find("31 of 32 line pairs good"), std::string::npos) << row_text(screen, 12);
    EXPECT_EQ(row_text(screen, 6).find("NOT KEPT"), std::string::npos);
    // PASS's letters green, FAIL's red; the spaces between them plain.
    EXPECT_EQ(screen.look(50, 5), cell_look::pass);
    EXPECT_EQ(screen.look(50, 10), cell_look::fail);
    EXPECT_EQ(screen.look(54, 5), cell_look::plain);
    // The lane without a serial takes the next: marked, and said at the prompt.
    EXPECT_TRUE(shown_in(screen, 16, "takes the next new serial", cell_look::marked)) << row_text(screen, 16);
    EXPECT_NE(row_text(screen, 4).find("next new serial: lane 3 (0000:00:0c.0)"), std::string::npos);
}

TEST(screen, messages_stand_under_the_title_wrapped_and_never_in_a_lane)
{
    station_model model = three_cards();
    model.notice = "SN4 not taken: every card holds a serial. End the shift (ESC) to change cards; in a live "
                   "fixture F1 to F3, then y, frees a lane";
    model.warning = "lane 2, SN2: run NOT KEPT, in neither the store nor the spool: warning: run 1 not recorded "
                    "(the server did not answer), nor spooled (disk full)";
    canvas screen = draw_station(model, 80, 24);
    EXPECT_TRUE(shown_in(screen, 2, "SN4 not taken: every card holds a serial.", cell_look::marked));
    EXPECT_NE(row_text(screen, 3).find("frees a lane"), std::string::npos) << row_text(screen, 3);
    for (int row = 5; row <= 21; ++row)
        EXPECT_EQ(row_text(screen, row).find("not taken"), std::string::npos) << row;
    EXPECT_EQ(row_text(screen, 23).rfind("! lane 2, SN2: run NOT KEPT", 0), 0u) << row_text(screen, 23);
    EXPECT_NE(row_text(screen, 24).find("nor spooled (disk full)"), std::string::npos) << row_text(screen, 24);
}

// The letters as large as the lane's room: its rows less a rule, and the
// columns right of its text.
TEST(screen, big_letters_grow_with_the_lane)
{
    struct size_case {
        int columns, rows, scale;
    } cases[] = {{80, 24, 1}, {160, 48, 4}, {100, 48, 2}, {200, 24, 3}};  // the last by its rows
    for (const auto &c : cases) {
        station_model model = three_cards();
        model.lanes.resize(1);
        model.lanes[0].state = lane::phase::failed;
        canvas screen = draw_station(model, c.columns, c.rows);
        std::string top = row_text(screen, 5).substr(49);
        EXPECT_EQ(top.substr(0, size_t(5 * c.scale) + 1), std::string(size_t(5 * c.scale), '#') + " ")
            << c.columns << "x" << c.rows << ": " << top;
        EXPECT_EQ(screen.look(50, 5 + 5 * c.scale - 1), cell_look::fail) << c.columns << "x" << c.rows;
        EXPECT_EQ(screen.look(50, 5 + 5 * c.scale), cell_look::plain) << c.columns << "x" << c.rows;
    }
}

TEST(screen, a_name_outside_ascii_is_drawn_in_code_page_437)
{
    EXPECT_EQ(in_code_page_437("Müller"), "M\x81ller");
    EXPECT_EQ(in_code_page_437("Łukasz Ñ"), "\xFEukasz \xA5");
}

} // namespace
