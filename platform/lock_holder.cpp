#include "platform/lock_holder.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The process that holds a flock on the file, from /proc/locks; 0 if it
// cannot be told.
long lock_holder_pid(int fd)
{
    struct stat file;
    if (fstat(fd, &file) != 0)
        return 0;
    char file_id[64];
    snprintf(file_id, sizeof file_id, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
             (unsigned long long)file.st_ino);
    FILE *locks = fopen("/proc/locks", "re");
    if (!locks)
        return 0;
    long holder = 0;
    char line[256];
    while (!holder && fgets(line, sizeof line, locks)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:2d:5678 0 EOF"; a waiter's line has "->".
        char kind[16], id[64];
        long pid;
        if (sscanf(line, "%*s %15s %*s %*s %ld %63s", kind, &pid, id) == 3 && strcmp(kind, "FLOCK") == 0 &&
            strcmp(id, file_id) == 0)
            holder = pid;
    }
    fclose(locks);
    return holder;
}

// The program's name as it was started (comm would cut it at 15 bytes).
void lock_holder_program(long pid, char *out, int out_size)
{
    char path[64], argv0[4096] = "";
    snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
    FILE *cmdline = fopen(path, "re");
    if (cmdline) {
        size_t length = fread(argv0, 1, sizeof argv0 - 1, cmdline);
        argv0[length] = '\0';
        fclose(cmdline);
    }
    const char *name = strrchr(argv0, '/');
    snprintf(out, size_t(out_size), "%s", name ? name + 1 : argv0);
    for (char *c = out; *c; ++c)
        if ((unsigned char)*c < 0x20 || *c == 0x7F)
            *c = '?';  // the line that names it stays one line
}

} // namespace

void lock_holder_describe(int fd, char *out, int out_size)
{
    out[0] = '\0';
    long pid = lock_holder_pid(fd);
    if (pid <= 0)
        return;
    char program[256];
    lock_holder_program(pid, program, sizeof program);
    if (program[0])
        snprintf(out, size_t(out_size), "process %ld (%s)", pid, program);
    else
        snprintf(out, size_t(out_size), "process %ld", pid);
}
