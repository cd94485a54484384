// A path that a user names, walked one name at a time so that a symlink is
// followed only when the caller or root owns it, wherever it is: the rule the
// kernel applies in sticky folders, so that another user's symlink (in /tmp,
// in a folder of theirs, dangling or not) never turns a write of root's into
// one of a file that user chose.
#pragma once

#include <string>

// A descriptor closed with its owner.
class owned_fd {
public:
    owned_fd() = default;
    explicit owned_fd(int fd) : fd_(fd) {}
    owned_fd(owned_fd &&other) noexcept : fd_(other.release()) {}
    owned_fd &operator=(owned_fd &&other) noexcept;
    owned_fd(const owned_fd &) = delete;
    owned_fd &operator=(const owned_fd &) = delete;
    ~owned_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

struct own_path {
    owned_fd folder;       // an O_PATH descriptor of the folder that holds name
    std::string name;      // the last name, never "", "." or ".."
    bool kernel_link = false;  // name is a link of /proc (/dev/stdout's end), opened as the kernel resolves it
    std::string failure;   // "" or why the path is not walked, as one phrase
};

// The folder and last name that path leads to. A symlink of another user
// anywhere on the way is a failure ("a symlink of user 65534 ..."); links of
// /proc, which the kernel makes, are taken as the kernel resolves them.
own_path walk_own_path(const std::string &path);

// The path as the walk found it: the folder's real path and the name, for a
// program that opens the file by name itself (the records' SQLite files).
std::string real_path_of(const own_path &walked);

// A folder or file that root has just made at walked, in another user's
// folder (a HOME of theirs), handed to that user, so that their own runs
// can use it.
void hand_to_folder_owner(const own_path &made);

// True when the two paths name one file, existing or to be created, however
// each reaches it (another spelling, a link).
bool same_file_path(const char *a, const char *b);
