// The one way the programs write a file that the user names: replaced only by
// a complete text, never half written.
//
// A regular file (or a path that does not exist yet) is written to a
// temporary file beside it, flushed to the disk and renamed over the path,
// the file's mode kept; a program that ends before the rename leaves the path
// as it was and removes the temporary file, on every way out (exit,
// platform_fail and the signals that end the program, through the platform's
// registry of what is put back). Any other path (a device, a FIFO, a symlink,
// /dev/stdout) is opened at once and written in place at the end; it is never
// removed, truncated early or replaced.
#pragma once

#include <string>
#include <utility>

class file_writer {
public:
    explicit file_writer(std::string path) : path_(std::move(path)) {}
    file_writer(const file_writer &) = delete;
    file_writer &operator=(const file_writer &) = delete;
    ~file_writer() { discard(); }

    const char *path() const { return path_.c_str(); }

    // Before the text is known: the temporary file beside the path, or the
    // path itself opened to write. Returns "" or the reason it cannot be
    // written, as strerror words.
    std::string prepare();

    // The whole text into the temporary file, flushed to the disk, or into
    // the path written in place. Returns "" or the reason.
    std::string write(const std::string &text);

    // The temporary file renamed over the path. Returns "" or the reason.
    std::string commit();

    // Without a text: the temporary file removed, the path left as it was.
    void discard();

    bool in_place() const { return in_place_; }

private:
    std::string path_;
    int fd_ = -1;
    bool in_place_ = false;
    int slot_ = -1;  // of the temporary file in the list the signal handler removes
};

// The whole text in the file at path, through a file_writer. Returns "" or
// the reason it cannot be written.
std::string write_whole_file(const std::string &path, const std::string &text);

// True when the two paths name one file, existing or to be created.
bool same_file_path(const char *a, const char *b);
