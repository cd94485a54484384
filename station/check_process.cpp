#include "station/check_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char **environ;

namespace {

const int progress_descriptor = 3;

[[noreturn]] void fail(const char *what)
{
    throw std::runtime_error(std::string("cannot start the check: ") + what + ": " + strerror(errno));
}

// Above the descriptors that the check is given, so that none of the
// station's own is moved onto one of them by mistake.
int moved_up(int fd)
{
    // A failed descriptor passes through, so that the constructor can test all four in one place.
    if (fd < 0 || fd > progress_descriptor)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, progress_descriptor + 1);
    close(fd);
    return moved;
}

// Reads by offset from 0: the check writes through a duplicate that shares the file position,
// which stands at the end of its text, where a plain read would find nothing.
std::string contents(int fd)
{
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (ssize_t count; (count = pread(fd, buffer, sizeof buffer, offset)) > 0; offset += count)
        text.append(buffer, size_t(count));
    return text;
}

// The actions and attributes of one spawn, each freed on every way out.
struct spawn_setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    spawn_setup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~spawn_setup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

void unique_fd::reset(int fd)
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

check_process::check_process(const std::vector<std::string> &argv)
{
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        fail("pipe");
    progress_.reset(moved_up(pipe_ends[0]));
    unique_fd progress_writer(moved_up(pipe_ends[1]));
    output_.reset(moved_up(memfd_create("check-output", MFD_CLOEXEC)));
    errors_.reset(moved_up(memfd_create("check-errors", MFD_CLOEXEC)));
    if (progress_.get() < 0 || progress_writer.get() < 0 || output_.get() < 0 || errors_.get() < 0)
        fail("descriptors");

    spawn_setup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, output_.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, errors_.get(), STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, progress_writer.get(), progress_descriptor);
    // A session of its own, apart from the station's terminal: what the
    // terminal sends (a hangup, a stop, ^C) never reaches a check, which
    // then finishes and records its verdict whatever becomes of the station.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

    std::vector<char *> args;
    for (const auto &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    int failure = posix_spawn(&pid_, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    if (failure != 0) {
        errno = failure;
        fail(argv[0].c_str());
    }
    // Without pidfds (a kernel before 5.3) the end is waited for once the
    // pipe closes.
    exit_watch_.reset(moved_up(int(syscall(SYS_pidfd_open, pid_, 0))));
}

std::vector<std::string> check_process::read_progress()
{
    std::vector<std::string> lines;
    if (progress_.get() < 0)
        return lines;
    char buffer[1024];
    ssize_t count = read(progress_.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
        return lines;
    if (count <= 0) {
        progress_.reset();
        return lines;
    }
    partial_.append(buffer, size_t(count));
    for (size_t end; (end = partial_.find('\n')) != std::string::npos; partial_.erase(0, end + 1))
        lines.push_back(partial_.substr(0, end));
    return lines;
}

bool check_process::finished(check_end *end)
{
    if (progress_.get() >= 0 || pid_ < 0)
        return false;
    pid_t ended;
    while ((ended = waitpid(pid_, &end->wait_status, exit_watch_.get() >= 0 ? WNOHANG : 0)) < 0 && errno == EINTR) {
    }
    if (ended != pid_)
        return false;
    pid_ = -1;
    exit_watch_.reset();
    end->output = contents(output_.get());
    end->errors = contents(errors_.get());
    return true;
}
