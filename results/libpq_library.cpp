/*
 * Opens the libpq shared library at run time and fills a table of function pointers from it, which
 * callers reach through one accessor. The first call loads the library under a lock, and later
 * calls return the same table after a single atomic read. A library or function that cannot be
 * found becomes a store_error carrying the loader's own message.
 */
#include "results/libpq_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "results/store.h"

namespace {

// The soname of the libpq this program is built against.
const char libpq_soname[] = "libpq.so.5";

// The pointer's type is deduced from the field passed in, which the header declares from libpq's
// own prototype, so the cast needs no signature written here.
template <typename function> void find(void *library, const char *name, function &found)
{
    found = reinterpret_cast<function>(dlsym(library, name));
    if (!found)
        throw store_error(std::string("PostgreSQL stores need ") + libpq_soname + " with " + name + " (apt install libpq5): " + dlerror());
}

libpq_library load()
{
    // RTLD_NOW resolves the library's undefined functions here, so an incomplete installation
    // fails at opening and not in the middle of a statement.
    void *library = dlopen(libpq_soname, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw store_error(std::string("PostgreSQL stores need ") + libpq_soname + " (apt install libpq5): " + dlerror());
    // The fields start uninitialised: one added to the struct needs its find here, or calling it
    // jumps to a garbage address.
    libpq_library pq;
    find(library, "PQclear", pq.clear);
    find(library, "PQcmdTuples", pq.cmd_tuples);
    find(library, "PQconnectPoll", pq.connect_poll);
    find(library, "PQconnectStartParams", pq.connect_start_params);
    find(library, "PQconndefaults", pq.conndefaults);
    find(library, "PQconninfo", pq.conninfo);
    find(library, "PQconninfoFree", pq.conninfo_free);
    find(library, "PQconninfoParse", pq.conninfo_parse);
    find(library, "PQconsumeInput", pq.consume_input);
    // An older libpq with the same soname but no pipeline mode opens well and is refused here, by
    // the missing function's name.
    find(library, "PQenterPipelineMode", pq.enter_pipeline_mode);
    find(library, "PQerrorMessage", pq.error_message);
    find(library, "PQexitPipelineMode", pq.exit_pipeline_mode);
    find(library, "PQfinish", pq.finish);
    find(library, "PQfreemem", pq.freemem);
    find(library, "PQgetisnull", pq.get_is_null);
    find(library, "PQgetlength", pq.get_length);
    find(library, "PQgetCopyData", pq.get_copy_data);
    find(library, "PQgetResult", pq.get_result);
    find(library, "PQgetvalue", pq.get_value);
    find(library, "PQisBusy", pq.is_busy);
    find(library, "PQntuples", pq.n_tuples);
    find(library, "PQpipelineSync", pq.pipeline_sync);
    find(library, "PQresultErrorField", pq.result_error_field);
    find(library, "PQresultErrorMessage", pq.result_error_message);
    find(library, "PQresultStatus", pq.result_status);
    find(library, "PQsendPrepare", pq.send_prepare);
    find(library, "PQsendQueryParams", pq.send_query_params);
    find(library, "PQsendQueryPrepared", pq.send_query_prepared);
    find(library, "PQsetNoticeProcessor", pq.set_notice_processor);
    find(library, "PQsetSingleRowMode", pq.set_single_row_mode);
    find(library, "PQsocket", pq.socket);
    find(library, "PQstatus", pq.status);
    find(library, "PQtransactionStatus", pq.transaction_status);
    // Never closed: its functions are called until the program ends.
    return pq;
}

} // namespace

const libpq_library &libpq()
{
    // Once loaded, read without the lock: each row of an answer calls it
    // several times. A failed load is tried again on the next store opened.
    static std::mutex loading;
    static std::atomic<bool> loaded{false};
    static libpq_library library;
    if (!loaded.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(loading);
        // Another thread may have finished loading while this one waited; the mutex already orders
        // the two, so relaxed is enough.
        if (!loaded.load(std::memory_order_relaxed)) {
            // When load throws, the table and the flag are left as they were and the lock is
            // released.
            library = load();
            // Set only after the table is complete: the release pairs with the acquire above, so a
            // thread that sees true sees every pointer.
            loaded.store(true, std::memory_order_release);
        }
    }
    return library;
}
