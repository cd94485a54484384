// One program per card: an exclusive flock on the card's sysfs resource
// file, held until the program ends. The data: the descriptor that holds the
// lock and the card it is on.
#include "platform/card_backend.h"
#include "platform/host/sysfs_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

struct claim {
    int fd = -1;
    pci_function card{};
} held;

bool card_claim_same_function(const pci_function &a, const pci_function &b)
{
    return a.domain == b.domain && a.bus == b.bus && a.device == b.device && a.function == b.function;
}

// The process that holds a flock on the file, from /proc/locks; 0 if it
// cannot be told.
long card_claim_holder(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    char file_id[64];
    snprintf(file_id, sizeof file_id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
             (unsigned long long)st.st_ino);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:2d:5678 0 EOF"; a waiter's line has "->".
        std::istringstream fields(line);
        std::string number, kind, mode, access, id;
        long pid = 0;
        if (fields >> number >> kind >> mode >> access >> pid >> id && kind == "FLOCK" && id == file_id)
            return pid;
    }
    return 0;
}

// The program's name as it was started (comm would cut it at 15 bytes).
std::string card_claim_program_name(long pid)
{
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    return argv0.substr(argv0.rfind('/') + 1);
}

} // namespace

int backend_card_claim(const struct pci_function *fn, char *why, int why_size)
{
    if (held.fd >= 0 && card_claim_same_function(held.card, *fn))
        return 0;
    // A file that cannot be opened leaves the card unclaimed: its window
    // cannot be opened either, and that is the failure to report.
    int fd = open(sysfs_device_file(fn, "resource").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        char name[32];
        pci_function_name(fn, name, sizeof name);
        long pid = card_claim_holder(fd);
        std::string program = pid > 0 ? card_claim_program_name(pid) : "";
        if (pid > 0)
            snprintf(why, size_t(why_size), "card %s is in use by process %ld%s%s%s; one program at a time "
                     "may drive a card", name, pid, program.empty() ? "" : " (", program.c_str(),
                     program.empty() ? "" : ")");
        else
            snprintf(why, size_t(why_size), "card %s is in use by another program; one program at a time "
                     "may drive a card", name);
        close(fd);
        return 1;
    }
    if (held.fd >= 0)
        close(held.fd);
    held = {fd, *fn};
    return 0;
}
