// A file for a benchmark's trace, removed with the object: in memory where
// the machine has it (/dev/shm), so that each write costs the program as
// little as the system allows.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

struct memory_file {
    std::string path;
    memory_file()
    {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/tarnovelix-bench-XXXXXX"
                                                            : "/tmp/tarnovelix-bench-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd >= 0)
            close(fd);
        path = name.data();
    }
    ~memory_file() { unlink(path.c_str()); }
    memory_file(const memory_file &) = delete;
    memory_file &operator=(const memory_file &) = delete;
};
