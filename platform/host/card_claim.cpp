// One program per card: an exclusive flock on the card's sysfs resource
// file, held until the program ends. The data: the descriptor that holds the
// lock and the card it is on.
#include "platform/card_backend.h"
#include "platform/host/sysfs_paths.h"
#include "platform/lock_holder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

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

} // namespace

int backend_card_claim(const struct pci_function *fn, char *why, int why_size)
{
    if (held.fd >= 0 && card_claim_same_function(held.card, *fn))
        return 0;
    // A file that cannot be opened leaves the card unclaimed: its window
    // cannot be opened either, and that is the failure to report.
    int fd = open(sysfs_paths_device_file(fn, "resource").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        char name[32], holder[300];
        pci_function_name(fn, name, sizeof name);
        lock_holder_describe(fd, holder, sizeof holder);
        snprintf(why, size_t(why_size), "card %s is in use by %s; one program at a time may drive a card", name,
                 holder[0] ? holder : "another program");
        close(fd);
        return 1;
    }
    if (held.fd >= 0)
        close(held.fd);
    held = {fd, *fn};
    return 0;
}
