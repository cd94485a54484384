#include "platform/file_writer.h"

#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// The temporary files not yet renamed, in fixed storage that a signal
// handler may read.
struct temporary_files {
    static const int most = 4;
    char paths[most][PATH_MAX];
    volatile sig_atomic_t used[most];
    bool guarded;  // removed on every way out
};
temporary_files temporaries;

void remove_temporaries()
{
    for (int i = 0; i < temporary_files::most; ++i)
        if (temporaries.used[i])
            unlink(temporaries.paths[i]);
}

// From the first temporary file on.
void guard_exits()
{
    if (!temporaries.guarded)
        platform_on_exit(remove_temporaries, remove_temporaries);
    temporaries.guarded = true;
}

int free_slot()
{
    for (int i = 0; i < temporary_files::most; ++i)
        if (!temporaries.used[i])
            return i;
    return -1;
}

std::string reason(int error) { return strerror(error); }

std::string directory_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor's file is the program's own standard output or error, where
// a report follows what the program has written.
bool is_standard_stream(int fd)
{
    struct stat file, standard;
    if (fstat(fd, &file) != 0)
        return false;
    for (int stream : {STDOUT_FILENO, STDERR_FILENO})
        if (fstat(stream, &standard) == 0 && standard.st_dev == file.st_dev && standard.st_ino == file.st_ino)
            return true;
    return false;
}

std::string write_all(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return reason(errno);
        done += size_t(count);
    }
    return "";
}

mode_t new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

std::string file_writer::prepare()
{
    struct stat link;
    bool exists = lstat(path_.c_str(), &link) == 0;
    if (exists && !S_ISREG(link.st_mode)) {
        if (S_ISDIR(link.st_mode))
            return reason(EISDIR);
        // Never created, never truncated here; a FIFO without a reader is
        // said at once rather than waited for.
        fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return errno == ENXIO ? "a FIFO that nobody reads" : reason(errno);
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        in_place_ = true;
        return "";
    }
    // A file replaced keeps its mode; the file as it is must be
    // writable, as it would be to open it.
    if (exists && faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0)
        return reason(errno);
    mode_t mode = exists ? link.st_mode & 0666 : new_file_mode();
    int slot = free_slot();
    if (slot < 0)
        return reason(EMFILE);
    guard_exits();
    std::string pattern = directory_of(path_) + "/." + name_of(path_) + ".XXXXXX";
    if (pattern.size() >= PATH_MAX)
        return reason(ENAMETOOLONG);
    char *temporary = temporaries.paths[slot];
    memcpy(temporary, pattern.c_str(), pattern.size() + 1);
    // Made and listed for removal with no signal in between.
    sigset_t all, earlier;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &earlier);
    fd_ = mkostemp(temporary, O_CLOEXEC);
    int error = errno;
    temporaries.used[slot] = fd_ >= 0;
    sigprocmask(SIG_SETMASK, &earlier, nullptr);
    if (fd_ < 0)
        return reason(error);
    slot_ = slot;
    fchmod(fd_, mode);
    return "";
}

std::string file_writer::write(const std::string &text)
{
    if (in_place_) {
        // A symlink to a file of its own is replaced in place; the
        // program's standard output keeps what it already holds.
        struct stat file;
        if (fstat(fd_, &file) == 0 && S_ISREG(file.st_mode) && !is_standard_stream(fd_) && ftruncate(fd_, 0) != 0)
            return reason(errno);
        std::string failure = write_all(fd_, text);
        if (!failure.empty())
            return failure;
        int closed = close(fd_);
        fd_ = -1;
        return closed == 0 || errno == EINTR ? "" : reason(errno);
    }
    std::string failure = write_all(fd_, text);
    if (!failure.empty())
        return failure;
    if (fsync(fd_) != 0)
        return reason(errno);
    if (close(fd_) != 0) {
        fd_ = -1;
        return reason(errno);
    }
    fd_ = -1;
    return "";
}

std::string file_writer::commit()
{
    if (slot_ < 0)
        return "";
    if (rename(temporaries.paths[slot_], path_.c_str()) != 0)
        return reason(errno);
    temporaries.used[slot_] = 0;
    slot_ = -1;
    return "";
}

void file_writer::discard()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (slot_ >= 0) {
        unlink(temporaries.paths[slot_]);
        temporaries.used[slot_] = 0;
        slot_ = -1;
    }
}

bool same_file_path(const char *a, const char *b)
{
    // An existing file by its inode, through any links; one to be created by
    // its directory and name.
    auto identity = [](const char *path, struct stat *where, std::string *name) {
        if (stat(path, where) == 0)
            return true;
        *name = name_of(path);
        return stat(directory_of(path).c_str(), where) == 0;
    };
    struct stat at_a, at_b;
    std::string name_a, name_b;
    return identity(a, &at_a, &name_a) && identity(b, &at_b, &name_b) && at_a.st_dev == at_b.st_dev &&
           at_a.st_ino == at_b.st_ino && name_a == name_b;
}

std::string write_whole_file(const std::string &path, const std::string &text)
{
    file_writer file(path);
    std::string failure = file.prepare();
    if (failure.empty())
        failure = file.write(text);
    if (failure.empty())
        failure = file.commit();
    return failure;
}
