// The one way the programs write a file that the user names: replaced only by
// a complete text, never half written, never through another user's symlink.
//
// The path is walked as own_path.h says. A regular file (or a path that does
// not exist yet) is written to an unnamed file in its folder (O_TMPFILE),
// flushed to the disk and linked into place, the replaced file's mode and
// owner kept; a program that ends before that leaves the path as it was and
// nothing beside it, even at kill -9. Where the file system has no unnamed
// files, the text goes to a name that mkostemp makes beside the path, removed
// on every way out the program can see (exit, platform_fail and the signals
// that end it, through the platform's registry of what is put back). Any
// other path (a device, a FIFO, a terminal, /dev/stdout) is opened at once
// and written in place at the end; it is never removed, truncated early or
// replaced.
#pragma once

#include "platform/own_path.h"

#include <sys/types.h>

#include <string>
#include <utility>

class file_writer {
public:
    explicit file_writer(std::string path) : path_(std::move(path)) {}
    file_writer(const file_writer &) = delete;
    file_writer &operator=(const file_writer &) = delete;
    ~file_writer() { discard(); }

    const char *path() const { return path_.c_str(); }

    // Before the text is known: the unnamed file in the path's folder, or the
    // path itself opened to write. Returns "" or the reason it cannot be
    // written, as one phrase (strerror words, or the symlink refused).
    std::string prepare();

    // The whole text into the file, flushed to the disk, or into the path
    // written in place. Returns "" or the reason.
    std::string write(const std::string &text);

    // The file put in the path's place. Returns "" or the reason.
    std::string commit();

    // Without a text: the file dropped, the path left as it was.
    void discard();

    bool in_place() const { return in_place_; }

private:
    std::string open_in_place(int follow);
    std::string open_named_temporary(mode_t mode);
    std::string link_over_path();

    std::string path_;
    owned_fd folder_;
    std::string name_;
    int fd_ = -1;
    bool in_place_ = false;
    bool unnamed_ = false;   // fd_ is an O_TMPFILE file, to be linked at commit
    bool replaces_ = false;  // a file is at the path now
    int slot_ = -1;  // of a named temporary file in the list the signal handler removes
};

// The whole text in the file at path, through a file_writer. Returns "" or
// the reason it cannot be written.
std::string write_whole_file(const std::string &path, const std::string &text);

