// tarnovelix-results serve: the engineer's page, live from the store, for a
// browser on the line.
#pragma once

#include <string>

#include "results/arguments.h"
#include "results/store.h"

// Until SIGINT or SIGTERM; the store is that of url, opened to read for each
// page, its statements bounded by serving_statement_ms (store.h). Status 0
// once stopped by either, within half a second. The server and the HTTP
// library it links (with TLS) are a module of their own, loaded by this
// function: the other commands start without them.
int serve_command(results_store &, arguments &args, const std::string &url);

// The module's one entry.
extern "C" int tarnovelix_results_serve(results_store &, arguments &args, const std::string &url);
