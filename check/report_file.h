// A report file named on the command line, replaced only by a complete
// report once the run has its result.
//
// A regular file (or a path that does not exist yet) is written to a
// temporary file beside it, which is renamed over the path at the end; a run
// that ends without a result leaves the path as it was and removes the
// temporary file, on every way out. Any other path (a device, a FIFO, a
// symlink, /dev/stdout) is opened at once and written in place at the end;
// it is never removed, truncated early or replaced.
#pragma once

#include <string>

class report_file {
public:
    report_file(const char *option, const char *path) : option_(option), path_(path) {}
    report_file(const report_file &) = delete;
    report_file &operator=(const report_file &) = delete;
    ~report_file() { discard(); }

    const char *option() const { return option_; }
    const char *path() const { return path_; }

    // Before the card is touched: the temporary file beside the path, or the
    // path itself opened to write. Returns "" or the reason it cannot be
    // written, as strerror words.
    std::string prepare();

    // The whole report into the temporary file, flushed to the disk, or into
    // the path written in place. Returns "" or the reason.
    std::string write(const std::string &text);

    // The temporary file renamed over the path. Returns "" or the reason.
    std::string commit();

    // Without a result: the temporary file removed, the path left as it was.
    void discard();

    bool in_place() const { return in_place_; }

private:
    const char *option_;
    const char *path_;
    int fd_ = -1;
    bool in_place_ = false;
    int slot_ = -1;  // of the temporary file in the list the signal handler removes
};

// True when the two paths name one file, existing or to be created.
bool same_report_path(const char *a, const char *b);

// From now on every way out of the program that leaves a temporary file
// behind removes it: exit, platform_fail, and the signals that end the
// program (through the platform's registry of what is put back).
void report_files_guard_exits();
