// A store of today's schema made to look like one written before schema 12.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "results/sql_connection.h"

// Its kept figures taken away: the triggers that mark cards, then their tables.
inline void drop_kept_tallies(sql_connection &db)
{
    std::vector<std::pair<std::string, std::string>> kept;
    db.query("SELECT type, name FROM sqlite_master WHERE name LIKE 'kept%' AND type IN ('trigger', 'table')"
             " ORDER BY type = 'table'",
             {}, [&](const sql_row &row) { kept.emplace_back(row.text(0), row.text(1)); });
    for (const auto &[type, name] : kept)
        db.execute("DROP " + type + " " + name, {});
}
