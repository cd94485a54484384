#include "results/store_url.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "platform/own_path.h"
#include "results/libpq_library.h"
#include "results/store.h"

namespace {

bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

bool is_postgresql(const std::string &url)
{
    return starts_with(url, "postgresql://") || starts_with(url, "postgres://");
}

} // namespace

bool names_a_store(const std::string &text) { return starts_with(text, "sqlite:") || is_postgresql(text); }

namespace {

// mkdir -p, each folder made 0700 as the XDG rules ask, walked as
// own_path.h says; one that root makes in another user's folder is theirs.
void make_directories(const std::string &path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (prefix.back() != '/') {
            own_path walked = walk_own_path(prefix);
            int made = walked.failure.empty() ? mkdirat(walked.folder.get(), walked.name.c_str(), 0700) : -1;
            if (made == 0)
                hand_to_folder_owner(walked);
            else if (!walked.failure.empty() || errno != EEXIST)
                throw std::runtime_error("cannot make the directory " + prefix + " (" +
                                         (walked.failure.empty() ? strerror(errno) : walked.failure) + ")");
        }
        if (slash == std::string::npos)
            return;
    }
}

// libpq, or none when it is not installed: opening the store then says so.
const libpq_library *installed_libpq()
{
    try {
        return &libpq();
    } catch (const store_error &) {
        return nullptr;
    }
}

// Whether libpq reads the URL as it was meant, said without libpq's words,
// which may quote the password. A password holding / or ? ends the host
// part for libpq, which then takes the user for the host and the start of
// the password for the port: an @ after the host part, or a port that is
// not a number, says so.
std::string postgresql_url_problem(const std::string &url)
{
    const char *problem = "libpq cannot read it as a URL (in a password, write / ? @ : # & as %2F %3F %40 %3A %23 %26)";
    size_t host_part = url.find("://") + 3;
    size_t host_end = url.find_first_of("/?", host_part);
    if (host_end != std::string::npos && url.find('@', host_end) != std::string::npos)
        return problem;
    const libpq_library *pq = installed_libpq();
    if (!pq)
        return "";
    char *error = nullptr;
    PQconninfoOption *options = pq->conninfo_parse(url.c_str(), &error);
    pq->freemem(error);
    if (!options)
        return problem;
    bool readable = true;
    for (const PQconninfoOption *option = options; option->keyword; ++option)
        if (option->val && strcmp(option->keyword, "port") == 0)
            readable = strspn(option->val, "0123456789,") == strlen(option->val);
    pq->conninfo_free(options);
    return readable ? "" : problem;
}

// $HOME, else the home that the user database gives.
std::string home_directory()
{
    const char *home = getenv("HOME");
    if (home && home[0] == '/')
        return home;
    const struct passwd *user = getpwuid(getuid());
    if (user && user->pw_dir && user->pw_dir[0] == '/')
        return user->pw_dir;
    throw std::runtime_error("neither XDG_DATA_HOME, HOME nor the user database names a directory for the records");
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
        return postgresql_url_problem(url);
    return "expected sqlite:PATH or postgresql://...";
}

store_choice choose_store(const std::string &given)
{
    if (!given.empty()) {
        std::string problem = store_url_problem(given);
        if (!problem.empty())
            throw std::invalid_argument("bad value '" + redacted_url(given) + "' for --db: " + problem);
        return {absolute_sqlite_url(given), ""};
    }
    const char *from_environment = getenv("TARNOVELIX_DB");
    if (from_environment && *from_environment) {
        std::string problem = store_url_problem(from_environment);
        if (!problem.empty())
            throw std::invalid_argument("bad value '" + redacted_url(from_environment) + "' in TARNOVELIX_DB: " +
                                        problem);
        return {absolute_sqlite_url(from_environment), ""};
    }
    try {
        return {default_store_url(), ""};
    } catch (const std::runtime_error &e) {
        return {"", e.what()};
    }
}

std::string data_directory(bool make)
{
    std::string base;
    const char *xdg = getenv("XDG_DATA_HOME");
    // The XDG rule: a relative path there is to be ignored.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        base = home_directory() + "/.local/share";
    }
    std::string directory = base + "/tarnovelix";
    if (make)
        make_directories(directory);
    return directory;
}

std::string default_store_url() { return "sqlite:" + data_directory(false) + "/results.sqlite"; }

std::string spool_path() { return data_directory(false) + "/spool.sqlite"; }

namespace {

// The user, host, port and database of libpq's options, "" where not set.
std::map<std::string, std::string> conninfo_names(const PQconninfoOption *options)
{
    std::map<std::string, std::string> named{{"host", ""}, {"port", ""}, {"dbname", ""}, {"user", ""}};
    for (const PQconninfoOption *option = options; option && option->keyword; ++option)
        if (option->val && named.count(option->keyword))
            named[option->keyword] = option->val;
    return named;
}

// A PostgreSQL store in the one spelling shown: its user, host, port and
// database as libpq reads them (the keys of named), never a secret.
std::string named_postgresql_url(std::map<std::string, std::string> named)
{
    std::string url = "postgresql://";
    if (!named["user"].empty())
        url += uri_escaped(named["user"]) + "@";
    // A socket folder, or several hosts, as parameters; one host by name.
    const std::string &host = named["host"];
    bool host_as_parameter = host.find_first_of("/@,") != std::string::npos ||
                             named["port"].find(',') != std::string::npos;
    if (!host_as_parameter)
        url += host.find(':') != std::string::npos ? "[" + host + "]" : uri_escaped(host);
    if (!host_as_parameter && !named["port"].empty())
        url += ":" + uri_escaped(named["port"]);
    url += "/" + uri_escaped(named["dbname"]);
    std::string parameters;
    for (const char *keyword : {"host", "port"})
        if (host_as_parameter && !named[keyword].empty())
            parameters += (parameters.empty() ? "?" : "&") + std::string(keyword) + "=" + named[keyword];
    return url + parameters;
}

} // namespace

std::string redacted_url(const std::string &given)
{
    if (!is_postgresql(given))
        return given;
    // As libpq reads it, however it is spelled (a password in the user part
    // or as a parameter, percent-encoded or not): only the names of the
    // store, never a secret.
    const libpq_library *pq = installed_libpq();
    if (!pq || !postgresql_url_problem(given).empty())
        return "postgresql://...";
    PQconninfoOption *options = pq->conninfo_parse(given.c_str(), nullptr);
    if (!options)
        return "postgresql://...";
    std::map<std::string, std::string> named = conninfo_names(options);
    pq->conninfo_free(options);
    return named_postgresql_url(named);
}

namespace {

// The file's real path, or its directory's and its name when it is not there yet.
std::string real_sqlite_path(const std::string &path)
{
    char real[PATH_MAX];
    if (realpath(path.c_str(), real))
        return real;
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (!realpath(directory.c_str(), real))
        return path;
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return std::string(real) + (std::string(real) == "/" ? "" : "/") + name;
}

// Where Debian's libpq looks for the server when no host is given.
const char libpq_socket_directory[] = "/var/run/postgresql";

} // namespace

std::string store_destination(const std::string &url)
{
    if (starts_with(url, "sqlite:"))
        return "sqlite:" + real_sqlite_path(absolute_sqlite_url(url).substr(strlen("sqlite:")));
    const libpq_library *pq = installed_libpq();
    if (!pq)
        throw std::invalid_argument("libpq is not installed");
    std::string problem = postgresql_url_problem(url);
    if (!problem.empty())
        throw std::invalid_argument(problem);
    PQconninfoOption *options = pq->conninfo_parse(url.c_str(), nullptr);
    if (!options)
        throw std::invalid_argument("libpq cannot read it");
    std::map<std::string, std::string> named = conninfo_names(options);
    pq->conninfo_free(options);
    // What libpq takes where the URL says nothing: the environment's, then its own.
    PQconninfoOption *defaults = pq->conndefaults();
    std::map<std::string, std::string> fallback = conninfo_names(defaults);
    pq->conninfo_free(defaults);
    fallback["host"] = fallback["host"].empty() ? libpq_socket_directory : fallback["host"];
    fallback["port"] = fallback["port"].empty() ? "5432" : fallback["port"];
    for (auto &[keyword, value] : named)
        if (value.empty())
            value = fallback[keyword];
    if (named["dbname"].empty())
        named["dbname"] = named["user"];
    return named_postgresql_url(named);
}

// Read back by libpq as it was.
std::string uri_escaped(const std::string &text)
{
    std::string escaped;
    for (unsigned char c : text) {
        if (isalnum(c) || strchr("-._~", c)) {
            escaped += char(c);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            escaped += hex;
        }
    }
    return escaped;
}
