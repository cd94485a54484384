/*
 * Takes the JUnit and JSON reports from the command line to their paths. The calls come in the
 * order prepare, write_aside, show, and share the list reports_ that prepare fills. A failure ends
 * the program through platform_fail, so a later step runs only when the earlier ones succeeded.
 */
#include "check/report_files.h"

#include "platform/process.h"
#include "results/records_files.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

void report_files::prepare(const char *junit_path, const char *json_path,
                           const std::vector<std::string> &records_files)
{
    reports_.clear();
    if (junit_path && json_path && same_file_path(junit_path, json_path))
        platform_fail("--junit and --json name the same file '%s'", json_path);
    if (junit_path)
        reports_.push_back({"--junit", std::make_unique<file_writer>(junit_path)});
    if (json_path)
        reports_.push_back({"--json", std::make_unique<file_writer>(json_path)});
    // A loop of its own before the one that opens: a path refused for the second report then
    // leaves the first unopened.
    for (const auto &report : reports_) {
        std::string records = records_file_at(report.file->path(), records_files);
        if (!records.empty())
            platform_fail("bad value '%s' for %s: it names the station's records '%s'", report.file->path(),
                          report.option, records.c_str());
    }
    for (auto &report : reports_) {
        std::string failure = report.file->prepare();
        if (!failure.empty())
            platform_fail("bad value '%s' for %s: cannot open it to write (%s)", report.file->path(), report.option,
                          failure.c_str());
    }
}

void report_files::write_aside(const check_result &result)
{
    for (auto &report : reports_)
        if (!report.file->in_place())
            written(report, report.file->write(text_of(report, result)));
}

void report_files::show(const check_result &result)
{
    fputs(text_report(result).c_str(), stdout);
    // The flush brings out a full disk or a closed pipe here, while no report has been renamed
    // yet.
    if (fflush(stdout) != 0 || ferror(stdout))
        platform_fail("cannot write the verdict to standard output (%s)", strerror(errno));
    // Written before the first rename, so that a failure here ends the run with the paths of the
    // temporary files untouched.
    for (auto &report : reports_)
        if (report.file->in_place())
            written(report, report.file->write(text_of(report, result)));
    // All renamed, or the run ends at a signal before the first.
    sigset_t ending, earlier;
    sigfillset(&ending);
    sigprocmask(SIG_BLOCK, &ending, &earlier);
    for (auto &report : reports_)
        written(report, report.file->commit());
    // A signal that came during the renames is delivered here. The earlier mask returns, not an
    // empty one, so what the caller had blocked stays blocked.
    sigprocmask(SIG_SETMASK, &earlier, nullptr);
}

std::string report_files::text_of(const report &report, const check_result &result)
{
    return strcmp(report.option, "--junit") == 0 ? junit_report(result) : json_report(result);
}

void report_files::written(const report &report, const std::string &failure)
{
    if (!failure.empty())
        platform_fail("cannot write the report of %s to '%s' (%s)", report.option, report.file->path(),
                      failure.c_str());
}
