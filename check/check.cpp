// tarnovelix-check and tarnovelix-check-sim, the production check: the
// options read, one run, its exit status.
#include "check/check_options.h"
#include "check/check_run.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Descriptors 0 to 2 closed at start are opened on /dev/null, so that no
// report file takes the place of standard output or error.
void open_closed_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            _exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    open_closed_standard_streams();
    return run_check(parse_check_options(argc, argv));
}
