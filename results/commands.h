// The commands of tarnovelix-results, in one table that makes the help, the
// dispatch and the messages about a command that is not there.
#pragma once

#include <string>
#include <vector>

#include "results/arguments.h"
#include "results/store.h"

// What a command says when the runs it was asked about are none.
const char no_runs_message[] = "no runs recorded\n";

struct results_command {
    const char *name;
    const char *usage;        // its arguments, as the help shows them: "SERIAL", "[FILTER]..."
    const char *description;  // for the help; a line break where it wraps
    bool writes;              // to the store: a missing SQLite file is then made, not read as empty
    // url: the store's, as chosen; the exit status.
    int (*run)(results_store &store, arguments &args, const std::string &url);
    bool without_store = false;  // the store is neither opened nor needed: run gets an empty one
};

extern const std::vector<results_command> results_commands;

// Null when there is no such command.
const results_command *find_command(const std::string &name);
// "summary, pareto, ... or sync"
std::string command_names();
// The help's list of commands, a line or two each.
std::string commands_help();
