// The reports named on the command line (--junit, --json), prepared before
// the card is touched, so that a report that cannot be written is bad usage,
// found at once, and written with the verdict.
#pragma once

#include "check/report.h"
#include "platform/file_writer.h"

#include <memory>
#include <string>
#include <vector>

class report_files {
public:
    // Either path may be null: no such report. A report may take neither
    // the other's file nor one of records_files (records_files.h), however
    // the path reaches it. Bad usage ends the program through platform_fail.
    void prepare(const char *junit_path, const char *json_path, const std::vector<std::string> &records_files);

    // The reports' texts, each in its temporary file beside its path; no
    // path is touched yet. A report that cannot be written ends the run
    // with status 2 through platform_fail.
    void write_aside(const check_result &result);

    // Then the verdict on standard output and the reports in their places,
    // or none of the reports where any of it cannot be written: the run
    // then ends with status 2 and every report path as it was.
    void show(const check_result &result);

private:
    struct report {
        const char *option;  // that named it
        std::unique_ptr<file_writer> file;
    };

    static std::string text_of(const report &report, const check_result &result);
    static void written(const report &report, const std::string &failure);

    std::vector<report> reports_;
};
