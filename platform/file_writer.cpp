#include "platform/file_writer.h"

#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// The named temporary files not yet in place, in fixed storage that a signal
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

// From the first named temporary file on.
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

// Signals held while a named file is made or moved and listed, so that the
// list always says what is on the disk.
class signals_held {
public:
    signals_held()
    {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &earlier_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &earlier_, nullptr); }
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;

private:
    sigset_t earlier_;
};

std::string reason(int error) { return strerror(error); }

std::string through_proc(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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

// ".NAME." and six characters nobody can guess.
std::string unguessable_name(const std::string &name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
        return "";
    std::string result = "." + name + ".";
    for (unsigned char byte : random)
        result += letters[byte % (sizeof letters - 1)];
    return result;
}

} // namespace

std::string file_writer::prepare()
{
    own_path walked = walk_own_path(path_);
    if (!walked.failure.empty())
        return walked.failure;
    folder_ = std::move(walked.folder);
    name_ = walked.name;
    if (walked.kernel_link)
        return open_in_place(0);
    struct stat file;
    replaces_ = fstatat(folder_.get(), name_.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0;
    if (replaces_ && !S_ISREG(file.st_mode)) {
        if (S_ISDIR(file.st_mode))
            return reason(EISDIR);
        return open_in_place(O_NOFOLLOW);
    }
    // The file as it is must be writable, as it would be to open it.
    if (replaces_ && faccessat(folder_.get(), name_.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return reason(errno);
    mode_t mode = replaces_ ? file.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID) : new_file_mode();
    fd_ = openat(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    unnamed_ = fd_ >= 0;
    if (!unnamed_ && errno != EOPNOTSUPP && errno != EISDIR)
        return reason(errno);
    if (!unnamed_) {
        std::string failure = open_named_temporary(mode);
        if (!failure.empty())
            return failure;
    }
    // Root replacing a user's file leaves it theirs.
    if (replaces_ && geteuid() == 0 && (file.st_uid != 0 || file.st_gid != 0))
        (void)!fchown(fd_, file.st_uid, file.st_gid);
    fchmod(fd_, mode);
    return "";
}

// A device, a FIFO, a terminal: never created, never truncated here; a FIFO
// without a reader is said at once rather than waited for.
std::string file_writer::open_in_place(int follow)
{
    fd_ = openat(folder_.get(), name_.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | follow);
    if (fd_ < 0)
        return errno == ENXIO ? "a FIFO that nobody reads" : reason(errno);
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    in_place_ = true;
    return "";
}

std::string file_writer::open_named_temporary(mode_t mode)
{
    int slot = free_slot();
    if (slot < 0)
        return reason(EMFILE);
    guard_exits();
    std::string pattern = through_proc(folder_.get()) + "/." + name_ + ".XXXXXX";
    if (pattern.size() >= PATH_MAX)
        return reason(ENAMETOOLONG);
    char *temporary = temporaries.paths[slot];
    memcpy(temporary, pattern.c_str(), pattern.size() + 1);
    signals_held held;
    fd_ = mkostemp(temporary, O_CLOEXEC);
    int error = errno;
    temporaries.used[slot] = fd_ >= 0;
    if (fd_ < 0)
        return reason(error);
    slot_ = slot;
    fchmod(fd_, mode);
    return "";
}

std::string file_writer::write(const std::string &text)
{
    if (in_place_) {
        // A file reached through /proc is replaced in place; the program's
        // standard output keeps what it already holds.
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
    return "";
}

std::string file_writer::commit()
{
    if (in_place_ || fd_ < 0)
        return "";
    std::string failure;
    if (unnamed_)
        failure = link_over_path();
    else if (renameat(folder_.get(), temporaries.paths[slot_] + through_proc(folder_.get()).size() + 1,
                      folder_.get(), name_.c_str()) != 0)
        failure = reason(errno);
    else
        temporaries.used[slot_] = 0, slot_ = -1;
    if (failure.empty()) {
        int closed = close(fd_);
        fd_ = -1;
        if (closed != 0 && errno != EINTR)
            return reason(errno);
    }
    return failure;
}

// A new path takes the file at once; one that exists is replaced in one
// rename by a second name of the file, made for that instant.
std::string file_writer::link_over_path()
{
    std::string file = through_proc(fd_);
    if (!replaces_) {
        if (linkat(AT_FDCWD, file.c_str(), folder_.get(), name_.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return "";
        if (errno != EEXIST)
            return reason(errno);
    }
    int slot = free_slot();
    if (slot < 0)
        return reason(EMFILE);
    guard_exits();
    signals_held held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = unguessable_name(name_);
        std::string listed = through_proc(folder_.get()) + "/" + name;
        if (name.empty() || listed.size() >= PATH_MAX)
            return reason(name.empty() ? EAGAIN : ENAMETOOLONG);
        if (linkat(AT_FDCWD, file.c_str(), folder_.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                continue;
            return reason(errno);
        }
        memcpy(temporaries.paths[slot], listed.c_str(), listed.size() + 1);
        temporaries.used[slot] = 1;
        int renamed = renameat(folder_.get(), name.c_str(), folder_.get(), name_.c_str());
        int error = errno;
        if (renamed != 0)
            unlinkat(folder_.get(), name.c_str(), 0);
        temporaries.used[slot] = 0;
        return renamed == 0 ? "" : reason(error);
    }
    return reason(EEXIST);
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
