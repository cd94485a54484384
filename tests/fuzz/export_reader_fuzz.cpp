// An export file as import reads it, from outside: whatever the bytes, the
// reader takes a run or refuses the file with one line, and never fails on
// its own (a run that passes the check and then cannot be read back is a
// hole in the check). A run taken is exported and read again to the same
// run, and the line of a refusal is one line.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <sstream>
#include <string>

#include "record/run_json.h"
#include "results/export_reader.h"

namespace {

void require(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::istringstream file(std::string(reinterpret_cast<const char *>(data), size));
    try {
        read_export(file, [](run_record &&run) {
            nlohmann::json again = nlohmann::json::parse(run_to_json(run).dump());
            require(run_json_problem(again).empty());
            require(run_to_json(run_from_json(again)) == run_to_json(run));
        });
    } catch (const export_problem &problem) {
        std::string line = problem.what();
        require(!line.empty() && line.find('\n') == std::string::npos);
    }
    return 0;
}
