/*
 * Gathers the paths of the records, then looks for one path among them. A URL adds files only
 * where a path follows sqlite:, so a PostgreSQL URL adds none, and the same store named twice is
 * listed twice, which does no harm to a search that stops at its first match.
 */
#include "results/records_files.h"

#include <stdlib.h>

#include <stdexcept>

#include "platform/own_path.h"
#include "results/store_url.h"

namespace {

const char sqlite_prefix[] = "sqlite:";

void add_with_sqlite_companions(std::vector<std::string> &files, const std::string &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        files.push_back(path + suffix);
}

void add_store(std::vector<std::string> &files, const std::string &url)
{
    // sizeof counts the closing zero, hence the - 1: "sqlite:a.db" gives "a.db", and a bare
    // "sqlite:" adds nothing.
    if (url.rfind(sqlite_prefix, 0) == 0 && url.size() > sizeof sqlite_prefix - 1)
        add_with_sqlite_companions(files, url.substr(sizeof sqlite_prefix - 1));
}

} // namespace

std::vector<std::string> records_files(const std::string &url)
{
    std::vector<std::string> files;
    add_store(files, url);
    if (const char *from_environment = getenv("TARNOVELIX_DB"))
        add_store(files, from_environment);
    try {
        add_store(files, default_store_url());
        add_with_sqlite_companions(files, spool_path());
    } catch (const std::runtime_error &) {
        // No data directory: no default store nor spool to keep from harm.
    }
    return files;
}

std::string records_file_at(const std::string &path, const std::vector<std::string> &files)
{
    for (const auto &file : files)
        if (same_file_path(path.c_str(), file.c_str()))
            return file;
    return "";
}
