#include "check/progress_bar.h"

#include "check/check_backend.h"

#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

progress_bar::progress_bar(long steps, int progress_fd)
    : steps_(steps), shown_(isatty(STDERR_FILENO)), progress_fd_(progress_fd)
{
}

void progress_bar::step_done()
{
    int percent = int(++done_ * 100 / steps_);
    if (percent == percent_shown_)
        return;
    percent_shown_ = percent;
    tell_progress();
    if (!shown_)
        return;
    size_t columns = usable_columns();
    std::string line = bar_line(percent, columns);
    // Spaces over what is left of a longer line shown before.
    size_t covered = std::min(length_shown_, columns);
    size_t shorter_by = line.size() < covered ? covered - line.size() : 0;
    fprintf(stderr, "\r%s%s", line.c_str(), std::string(shorter_by, ' ').c_str());
    length_shown_ = line.size() + shorter_by;
}

// A reader that has gone or does not keep up costs the check nothing: the
// line is dropped (the descriptor does not block, and the program ignores
// SIGPIPE).
void progress_bar::tell(const std::string &line)
{
    if (progress_fd_ < 0)
        return;
    ssize_t ignored = write(progress_fd_, line.data(), line.size());
    (void)ignored;
}

void progress_bar::tell_progress() { tell(std::to_string(done_) + " " + std::to_string(steps_) + "\n"); }

void progress_bar::tell_marginal(const std::vector<int> &pairs)
{
    if (pairs.empty())
        return;
    std::string line = "marginal";
    for (int pair : pairs) {
        char number[8];
        snprintf(number, sizeof number, " %02d", pair);
        line += number;
    }
    tell(line + "\n");
}

void progress_bar::clear()
{
    if (shown_ && length_shown_ > 0)
        fprintf(stderr, "\r%s\r", std::string(std::min(length_shown_, usable_columns()), ' ').c_str());
}

// The last column is left empty: a character there makes some terminals
// wrap to the next line.
size_t progress_bar::usable_columns()
{
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return 80 - 1;
    return size.ws_col - 1u;
}

std::string progress_bar::bar_line(int percent, size_t columns)
{
    char figure[8];
    snprintf(figure, sizeof figure, "%3d%%", percent);
    std::string name = std::string(check_program) + " ";
    const size_t around_bar = strlen("[] ") + strlen(figure);
    if (columns < name.size() + around_bar + 10)
        name.clear();
    if (columns < around_bar + 5)
        return columns >= strlen(figure) ? figure : "";
    size_t width = std::min(widest_bar, columns - name.size() - around_bar);
    size_t filled = width * size_t(percent) / 100;
    return name + "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " + figure;
}
