// Naming a store: --db URL, else $TARNOVELIX_DB, else the user's own SQLite file.
#pragma once

#include <string>

// Whether text is written as a store's URL (sqlite:..., postgresql://...
// or postgres://...), whether or not it is a good one.
bool names_a_store(const std::string &text);

// "" when url is a store's URL, else why not, to follow "bad value 'URL' for --db: ".
std::string store_url_problem(const std::string &url);

// The store to use, or why there is none.
struct store_choice {
    std::string url;
    std::string missing;  // when url is "": why ("neither XDG_DATA_HOME nor HOME ...")
};

// The URL given, else $TARNOVELIX_DB, else the default, which wants a data
// directory. Throws std::invalid_argument, with a line that names the
// source, when the one chosen is not a store's URL.
store_choice choose_store(const std::string &given);

// $XDG_DATA_HOME/tarnovelix, else ~/.local/share/tarnovelix; made when missing
// if make is set (throws std::runtime_error when it cannot be).
std::string data_directory(bool make);
// "sqlite:" and the default file in the data directory.
std::string default_store_url();
// Records that could not reach their store wait here, beside the default file.
std::string spool_path();

// The URL with any password left out, for messages and the spool.
std::string redacted_url(const std::string &url);

// The store a URL names, the same however it is spelled, as the spool keys
// its runs: "sqlite:" and the file's real path, or
// "postgresql://USER@HOST:PORT/DATABASE" as libpq reads the URL with the
// defaults it would use (the environment's, then its own); never a password.
// Throws std::invalid_argument when libpq cannot read the URL.
std::string store_destination(const std::string &url);

// A part of a URL as RFC 3986 writes it: letters, digits and -._~ as they
// are, any other byte as %XX.
std::string uri_escaped(const std::string &text);
