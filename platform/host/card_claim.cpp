// One program per card: an exclusive flock on the resourceN file of the
// card's I/O window, held until the program ends. The data: the descriptor
// that holds the lock and the file it is on.
#include "platform/host/card_claim.h"

#include "platform/lock_holder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct claim {
    int fd = -1;
    std::string file;
} held;

} // namespace

int card_claim_window(const pci_function *fn, const std::string &window_file, char *why, int why_size)
{
    if (held.fd >= 0 && held.file == window_file)
        return 0;
    int fd = open(window_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        char name[32], holder[300];
        pci_function_name(fn, name, sizeof name);
        lock_holder_describe(fd, holder, sizeof holder);
        snprintf(why, size_t(why_size), "card %s is in use by %s; one program at a time may drive a card", name,
                 holder[0] ? holder : "another program");
        close(fd);
        return backend_card_in_use;
    }
    if (held.fd >= 0)
        close(held.fd);
    held = {fd, window_file};
    return 0;
}

void card_claim_release()
{
    if (held.fd >= 0)
        close(held.fd);
    held = claim();
}
