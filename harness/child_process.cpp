/*
 * Starts a program with posix_spawn and waits for its end. Streams, closed descriptors and the new
 * session are first gathered as actions and attributes, which take effect in the child before the
 * program runs. A failed start gives -1, which wait_child accepts and hands back as -1.
 */
#include "harness/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

void set_stream(posix_spawn_file_actions_t *actions, int fd, const child_stream &stream)
{
    if (!stream.path.empty())
        posix_spawn_file_actions_addopen(actions, fd, stream.path.c_str(),
                                         fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else if (stream.descriptor >= 0)
        posix_spawn_file_actions_adddup2(actions, stream.descriptor, fd);
}

} // namespace

pid_t start_child(const std::vector<std::string> &argv, const child_setup &setup)
{
    std::vector<std::string> words = argv;
    std::vector<char *> pointers;
    for (auto &word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    set_stream(&actions, 0, setup.input);
    set_stream(&actions, 1, setup.output);
    set_stream(&actions, 2, setup.error);
    // Actions run in the order they were added, so a descriptor can feed a stream above and still
    // be closed here.
    for (int fd : setup.closed)
        posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (setup.new_session)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // posix_spawn returns its error rather than setting errno; it is stored there after the
    // destroy calls, which could change errno.
    int error = posix_spawn(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

int wait_child(pid_t pid)
{
    if (pid < 0)
        return -1;
    int status;
    while (waitpid(pid, &status, 0) != pid)
        if (errno != EINTR)
            return -1;
    return status;
}
