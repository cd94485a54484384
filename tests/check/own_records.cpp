// Each test process records the check's runs in a store of its own. ctest
// runs the tests in parallel, and one store shared by all of them makes their
// writers queue for its lock: on a loaded machine a run then waits past the
// lock's time, is spooled, and says so on standard error.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

struct own_records {
    own_records()
    {
        char pattern[] = "/tmp/tarnovelix-check-records-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        directory = pattern;
        setenv("XDG_DATA_HOME", pattern, 1);
        unsetenv("TARNOVELIX_DB");
    }
    // Only the process that made it removes it, not a child that exits.
    ~own_records()
    {
        if (getpid() == owner)
            std::filesystem::remove_all(directory);
    }
    std::string directory;
    pid_t owner = getpid();
};

own_records records;

} // namespace
