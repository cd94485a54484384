// A program started as a child process, as the tests and the benchmarks run
// the programs: each standard stream the parent's, a file opened for it, or a
// descriptor of the parent.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct child_stream {
    // Opened for the child: read for standard input; else written, created
    // (mode 0600) and truncated.
    std::string path;
    int descriptor = -1;  // else this descriptor of the parent
    // Neither: the parent's own.
};

struct child_setup {
    child_stream input, output, error;
    std::vector<int> closed;   // descriptors closed in the child, after its streams are set
    bool new_session = false;  // without a controlling terminal
};

// argv[0] is the program's path. The child's process ID, or -1 with errno
// set when it cannot be started.
pid_t start_child(const std::vector<std::string> &argv, const child_setup &setup = {});

// The child's end as waitpid gives it, once it has ended; -1 when it cannot
// be waited for.
int wait_child(pid_t pid);
