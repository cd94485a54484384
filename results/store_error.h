// What every part of the store throws when its database fails it.
#pragma once

#include <stdexcept>
#include <string>

// The store cannot be reached, read or written; what() is one line.
struct store_error : std::runtime_error {
    // code: the database's own, where it gave one: SQLite's extended result
    // code ("787") or PostgreSQL's SQLSTATE ("57P01"). refused: the database
    // answered that it will not take what it was given (a constraint, a value
    // out of range), which no retry changes.
    explicit store_error(const std::string &message, const std::string &code = "", bool refused = false)
        : std::runtime_error(message), code_(code), refused_(refused)
    {
    }
    const std::string &code() const { return code_; }
    bool refused() const { return refused_; }

private:
    std::string code_;
    bool refused_;
};

// A question after a run (run_filter::after_run_id) that the store does not hold.
struct run_not_stored : store_error {
    using store_error::store_error;
};
