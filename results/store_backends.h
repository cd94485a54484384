// The store's back ends, each a connection to its database: open_store
// (store_open.cpp) chooses one from its table by the URL, with the dialect
// of its statements, and makes the store on it.
#pragma once

#include <memory>
#include <string>

#include "results/sql_connection.h"
#include "results/store.h"

struct backend_connection {
    std::unique_ptr<sql_connection> connection;
    std::string name;  // the store as messages call it
};

// "sqlite:PATH": the file, opened to read alone when the use only reads.
backend_connection connect_sqlite_store(const std::string &url, give_up_time give_up_at, store_use use);
// "postgresql://..." or anything else that libpq reads.
backend_connection connect_postgresql_store(const std::string &url, give_up_time give_up_at, store_use use);
