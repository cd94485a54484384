/*
 * Makes and recognises run ids, translates run results to and from their texts, and builds the
 * record of a run from its identity. new_run_id and is_run_id must agree on the 8-4-4-4-12 form,
 * and both directions of the result's translation rest on one array.
 */
#include "record/run_record.h"

#include "record/run_fields.h"

#include <stdio.h>
#include <sys/random.h>

#include <stdexcept>

bool is_run_id(const std::string &text)
{
    if (text.size() != 36)
        return false;
    // 32 digits and 4 dashes make the 36 characters. Upper-case digits are refused, and the
    // version and variant digits are not checked.
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::string new_run_id()
{
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may give fewer bytes than asked, so the loop goes on from where the last call
    // stopped.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0)
            throw std::runtime_error("no random bytes for a run id");
        got += size_t(n);
    }
    // The version goes into the high four bits of byte 6 and the variant into the top two of byte
    // 8: 0xab becomes 0x4b, and 0xff becomes 0xbf.
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    char text[37];
    snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
             bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
             bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

namespace {

// Indexed by the value of run_result, so the order here must be that of the enum.
const char *const result_ids[] = {"pass", "fail", "aborted", "error"};

} // namespace

const char *run_result_id(run_result result) { return result_ids[int(result)]; }

bool run_result_from_id(const std::string &id, run_result *result)
{
    // result is written only on a match; on false the caller's value is unchanged.
    for (int i = 0; i < int(sizeof result_ids / sizeof result_ids[0]); ++i)
        if (id == result_ids[i]) {
            *result = run_result(i);
            return true;
        }
    return false;
}

run_record identity_record(const run_identity &identity, run_result result, const std::string &reason,
                           long passes_done, int64_t duration_us)
{
    run_record run;
    run.run_id = identity.run_id;
    run.serial = identity.serial;
    run.operator_name = identity.operator_name;
    run.station = identity.station;
    run.part = identity.part;
    run.part_revision = identity.part_revision;
    run.lot = identity.lot;
    run.fixture = identity.fixture;
    run.card = identity.card;
    run.started_us = identity.started_us;
    run.duration_us = duration_us;
    run.passes = passes_done;
    run.result = result;
    // Only the reason is cut to its column's bound; the other texts are copied whole.
    run.reason = cut_to_length(reason, longest_text("runs", "reason"));
    run.program_version = identity.program_version;
    return run;
}
