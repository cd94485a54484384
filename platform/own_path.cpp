/*
 * Walks a path one name at a time, holding the folder reached so far open by descriptor, so that
 * the owner of each symlink it meets is checked before the link is followed. The walk ends in an
 * open folder and a last name, or in a failure text. The other functions work on that pair: they
 * turn it back into a path, hand a new file to the folder's owner, or tell whether two paths mean
 * one file.
 */
#include "platform/own_path.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <deque>

owned_fd &owned_fd::operator=(owned_fd &&other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int owned_fd::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// Closes the descriptor held before taking the new one, so fd must not be the one already held.
void owned_fd::reset(int fd)
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

namespace {

// As many as the kernel's own walk follows.
const int most_links = 40;

// The names of a path in order; one that ends with a slash ends with ".",
// so that it can only name a folder.
std::deque<std::string> names_of(const std::string &path)
{
    std::deque<std::string> names;
    // Empty names between slashes are dropped: "/a//b/" gives a, b and then "." for the final
    // slash.
    for (size_t start = 0; start <= path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    if (!path.empty() && path.back() == '/')
        names.push_back(".");
    return names;
}

int open_folder(const std::string &path_start)
{
    return open(path_start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool on_proc(int folder)
{
    struct statfs file_system;
    return fstatfs(folder, &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC;
}

bool may_follow(const struct stat &link) { return link.st_uid == geteuid() || link.st_uid == 0; }

} // namespace

own_path walk_own_path(const std::string &path)
{
    own_path walked;
    auto fail = [&walked](const std::string &why) {
        walked.folder.reset();
        walked.failure = why;
        return std::move(walked);
    };
    auto found = [&walked](owned_fd folder, const std::string &name, bool kernel_link) {
        walked.folder = std::move(folder);
        walked.name = name;
        walked.kernel_link = kernel_link;
        return std::move(walked);
    };
    if (path.empty())
        return fail(strerror(ENOENT));
    owned_fd folder(open_folder(path[0] == '/' ? "/" : "."));
    if (!folder)
        return fail(strerror(errno));
    std::deque<std::string> names = names_of(path);
    for (int links = 0; !names.empty();) {
        std::string name = names.front();
        names.pop_front();
        bool last = names.empty();
        if (last && (name == "." || name == ".."))
            return fail(strerror(EISDIR));
        // O_PATH with O_NOFOLLOW opens a symlink itself, and a device or FIFO without the effects
        // of a real open.
        owned_fd next(openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        // A missing last name is a success, since the caller may be about to create it; a missing
        // folder is not.
        if (!next && errno == ENOENT && last)
            return found(std::move(folder), name, false);
        if (!next)
            return fail(strerror(errno));
        struct stat status;
        if (fstat(next.get(), &status) != 0)
            return fail(strerror(errno));
        if (S_ISLNK(status.st_mode)) {
            if (!may_follow(status))
                return fail("a symlink of another user (uid " + std::to_string(status.st_uid) +
                            "), which only its owner or root may follow");
            // The count runs over the whole path, so links that point at each other end here, at
            // the 41st.
            if (++links > most_links)
                return fail(strerror(ELOOP));
            // /proc's links (/dev/stdout's end, /proc/self) name what the
            // kernel holds, not a path to walk.
            if (on_proc(folder.get())) {
                if (last)
                    return found(std::move(folder), name, true);
                owned_fd through(openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!through)
                    return fail(strerror(errno));
                folder = std::move(through);
                continue;
            }
            char target[PATH_MAX];
            // The empty name reads the very link that was opened and whose owner was checked, even
            // if another has since taken its name.
            ssize_t size = readlinkat(next.get(), "", target, sizeof target);
            if (size < 0)
                return fail(strerror(errno));
            // A full buffer may hold a cut-off target, so it counts as too long.
            if (size == 0 || size_t(size) == sizeof target)
                return fail(strerror(size == 0 ? ENOENT : ENAMETOOLONG));
            std::string text(target, size_t(size));
            if (text[0] == '/') {
                folder.reset(open_folder("/"));
                if (!folder)
                    return fail(strerror(errno));
            }
            // The target's names go before those still to come: in "a/b", with a linking to "x/y",
            // the walk goes on with x, y, b from the folder that holds a.
            std::deque<std::string> more = names_of(text);
            names.insert(names.begin(), more.begin(), more.end());
            continue;
        }
        if (last)
            return found(std::move(folder), name, false);
        if (!S_ISDIR(status.st_mode))
            return fail(strerror(ENOTDIR));
        folder = std::move(next);
    }
    return fail(strerror(EISDIR));
}

std::string real_path_of(const own_path &walked)
{
    char folder[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(walked.folder.get());
    ssize_t size = readlink(link.c_str(), folder, sizeof folder - 1);
    if (size <= 0)
        return "";
    std::string path(folder, size_t(size));
    // A folder that is the root adds nothing, so the result is "/name" and not "//name".
    return (path == "/" ? "" : path) + "/" + walked.name;
}

void hand_to_folder_owner(const own_path &made)
{
    struct stat folder;
    // Only root can give files away, and a folder that root owns needs no change.
    if (geteuid() != 0 || fstat(made.folder.get(), &folder) != 0 || folder.st_uid == 0)
        return;
    (void)!fchownat(made.folder.get(), made.name.c_str(), folder.st_uid, folder.st_gid, AT_SYMLINK_NOFOLLOW);
}

bool same_file_path(const char *a, const char *b)
{
    // An existing file by its inode, through any links; one to be created by
    // its folder and name.
    auto identity = [](const char *path, struct stat *where, std::string *name) {
        own_path walked = walk_own_path(path);
        if (!walked.failure.empty())
            return false;
        // A kernel link is followed to the file it stands for; any other last name is taken as it
        // is.
        if (fstatat(walked.folder.get(), walked.name.c_str(), where, walked.kernel_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0)
            return true;
        *name = walked.name;
        return fstat(walked.folder.get(), where) == 0;
    };
    struct stat at_a, at_b;
    std::string name_a, name_b;
    // The name stays empty for a file that exists, so it cannot match one still to be created,
    // which carries its folder's inode and a name.
    return identity(a, &at_a, &name_a) && identity(b, &at_b, &name_b) && at_a.st_dev == at_b.st_dev &&
           at_a.st_ino == at_b.st_ino && name_a == name_b;
}
