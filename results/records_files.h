// The station's records as files on its disk, which no file that a program
// writes may take the place of: the check's reports, the page of
// tarnovelix-results and what its commands write to standard output.
#pragma once

#include <string>
#include <vector>

// The SQLite file of the store url names (none for PostgreSQL), of the store
// that TARNOVELIX_DB names and of the default one, and the spool; each with
// the files SQLite keeps beside it (-journal, -wal, -shm).
std::vector<std::string> records_files(const std::string &url);

// The one of files that path names, however it reaches it (another
// spelling, a hard or symbolic link, /dev/stdout), or "".
std::string records_file_at(const std::string &path, const std::vector<std::string> &files);
