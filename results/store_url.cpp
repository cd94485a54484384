#include "results/store_url.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace {

bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

bool is_postgresql(const std::string &url)
{
    return starts_with(url, "postgresql://") || starts_with(url, "postgres://");
}

// mkdir -p, with the user's own modes.
void make_directories(const std::string &path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot make the directory " + prefix + " (" + strerror(errno) + ")");
        if (slash == std::string::npos)
            return;
    }
}

// The same file from any directory, so that its spooled runs find it again.
std::string absolute_sqlite_url(const std::string &url)
{
    if (!starts_with(url, "sqlite:") || url[7] == '/')
        return url;
    char *here = getcwd(nullptr, 0);
    if (!here)
        return url;
    std::string absolute = "sqlite:" + std::string(here) + "/" + url.substr(7);
    free(here);
    return absolute;
}

} // namespace

std::string store_url_problem(const std::string &url)
{
    if (starts_with(url, "sqlite:"))
        return url.size() > strlen("sqlite:") ? "" : "sqlite: needs the path of the file";
    if (is_postgresql(url))
        return "";
    return "expected sqlite:PATH or postgresql://...";
}

std::string chosen_store_url(const std::string &given)
{
    if (!given.empty()) {
        std::string problem = store_url_problem(given);
        if (!problem.empty())
            throw std::invalid_argument("bad value '" + given + "' for --db: " + problem);
        return absolute_sqlite_url(given);
    }
    const char *from_environment = getenv("TARNOVELIX_DB");
    if (from_environment && *from_environment) {
        std::string problem = store_url_problem(from_environment);
        if (!problem.empty())
            throw std::invalid_argument("bad value '" + std::string(from_environment) + "' in TARNOVELIX_DB: " +
                                        problem);
        return absolute_sqlite_url(from_environment);
    }
    return default_store_url();
}

std::string data_directory(bool make)
{
    std::string base;
    const char *xdg = getenv("XDG_DATA_HOME");
    // The XDG rule: a relative path there is to be ignored.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char *home = getenv("HOME");
        if (!home || home[0] != '/')
            throw std::runtime_error("neither XDG_DATA_HOME nor HOME names a directory for the records");
        base = std::string(home) + "/.local/share";
    }
    std::string directory = base + "/tarnovelix";
    if (make)
        make_directories(directory);
    return directory;
}

std::string default_store_url() { return "sqlite:" + data_directory(false) + "/results.sqlite"; }

std::string spool_path() { return data_directory(false) + "/spool.sqlite"; }

std::string redacted_url(const std::string &given)
{
    if (!is_postgresql(given))
        return given;
    // A password given as a parameter: its value is left out.
    std::string url = given;
    for (size_t at = url.find("password="); at != std::string::npos; at = url.find("password=", at + 1)) {
        if (at == 0 || (url[at - 1] != '?' && url[at - 1] != '&'))
            continue;
        size_t value = at + strlen("password="), end = url.find('&', value);
        url.replace(value, end == std::string::npos ? std::string::npos : end - value, "...");
    }
    size_t authority = url.find("://") + 3;
    size_t end = url.find_first_of("/?", authority);
    size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at == std::string::npos || at < authority)
        return url;
    size_t colon = url.find(':', authority);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon) + url.substr(at);
}
