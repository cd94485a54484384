// The program's ways out (platform/process.cpp), each in a child process:
// what is registered is put back once, the last registered first, before
// platform_fail's line; a signal runs the signal-safe side and then ends the
// program as the signal does; a write to a closed pipe fails with EPIPE.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

// Each test hands a lambda to in_child, which runs it in a forked child and returns how the child
// ended and all it wrote. The functions registered there write a different text for the normal and
// the signal side, so the output shows which side ran, in what order and how often. Registration
// happens in the child, so nothing stays registered in the test program itself.
struct child_end {
    int status;          // as waitpid gives it
    std::string output;  // standard output and standard error, in order
};

// Runs body in a child whose standard output and error go to one pipe.
child_end in_child(const std::function<void()> &body)
{
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    // Text still buffered here would be copied into the child, and its exit would write that copy
    // into the pipe as part of the output under test.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        // Unbuffered, so that text sent through stdio keeps its place among the direct writes of
        // say.
        setvbuf(stdout, nullptr, _IONBF, 0);
        body();
        // A body that only registers relies on this exit to run what it registered; _exit would
        // skip exit handlers. It also keeps the child from going on into the remaining tests.
        exit(0);
    }
    // While the parent holds a write end, the read below never sees the end of the output.
    close(out[1]);
    child_end end{0, ""};
    char buffer[512];
    // Read to the end before waiting: a child that filled the pipe would block, and waitpid would
    // then never return.
    for (ssize_t count; (count = read(out[0], buffer, sizeof buffer)) > 0;)
        end.output.append(buffer, size_t(count));
    close(out[0]);
    waitpid(pid, &end.status, 0);
    return end;
}

// A plain write may be called from a signal handler, where stdio may not.
void say(const char *text) { ssize_t ignored = write(1, text, strlen(text)); (void)ignored; }

void terminal_restore() { say("terminal;"); }
void terminal_from_signal() { say("terminal from signal;"); }
void trace_restore() { say("trace;"); }
void trace_from_signal() { say("trace from signal;"); }
void failing_trace_restore() { platform_fail("cannot write the trace"); }

// The trace goes first, so the terminal is the first to be put back.
void register_both(void (*trace)(void))
{
    platform_on_exit(trace, trace_from_signal);
    platform_on_exit(terminal_restore, terminal_from_signal);
}

TEST(ways_out, a_normal_exit_puts_back_each_once_the_last_registered_first)
{
    child_end end = in_child([] { register_both(trace_restore); });
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0);
    EXPECT_EQ(end.output, "terminal;trace;");
}

TEST(ways_out, platform_fail_puts_back_first_then_one_line_and_status_2)
{
    child_end end = in_child([] {
        register_both(trace_restore);
        platform_fail("port %04X refused: %s", 0xD000, "no access");
    });
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 2);
    EXPECT_EQ(end.output, std::string("terminal;trace;") + program_invocation_short_name +
                              ": port D000 refused: no access\n");
}

TEST(ways_out, a_failure_while_putting_back_adds_its_line_and_the_rest_still_runs)
{
    // Last registered first: the terminal writes its text, the failing one only reports, and the
    // trace still writes. Both messages come after that, the original failure ahead of the later
    // one.
    child_end end = in_child([] {
        platform_on_exit(trace_restore, trace_from_signal);
        platform_on_exit(failing_trace_restore, trace_from_signal);
        platform_on_exit(terminal_restore, terminal_from_signal);
        platform_fail("port refused");
    });
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 2);
    std::string name = program_invocation_short_name;
    EXPECT_EQ(end.output, "terminal;trace;" + name + ": port refused\n" + name + ": cannot write the trace\n");
}

TEST(ways_out, a_failure_at_exit_ends_with_status_2_and_its_line)
{
    // The body returns normally and in_child asks for status 0; the failure during that exit must
    // turn it into 2.
    child_end end = in_child([] {
        platform_on_exit(trace_restore, trace_from_signal);
        platform_on_exit(failing_trace_restore, trace_from_signal);
    });
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 2);
    EXPECT_EQ(end.output, "trace;" + std::string(program_invocation_short_name) + ": cannot write the trace\n");
}

TEST(ways_out, an_ending_signal_or_a_crash_runs_the_signal_side_then_the_default_action)
{
    for (int signal_number : {SIGTERM, SIGHUP, SIGSEGV, SIGABRT}) {
        child_end end = in_child([signal_number] {
            // If raise came back, the child would exit with status 0 and the normal side's texts
            // would appear, failing both checks.
            register_both(trace_restore);
            raise(signal_number);
        });
        EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == signal_number) << strsignal(signal_number);
        EXPECT_EQ(end.output, "terminal from signal;trace from signal;") << strsignal(signal_number);
    }
}

TEST(ways_out, platform_interrupt_puts_back_then_ends_as_sigint_does)
{
    child_end end = in_child([] {
        register_both(trace_restore);
        // Called from ordinary code, so the normal side runs, although the child still ends by
        // SIGINT.
        platform_interrupt();
    });
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGINT);
    EXPECT_EQ(end.output, "terminal;trace;");
}

TEST(ways_out, a_write_to_a_pipe_without_a_reader_fails_instead_of_ending_the_program)
{
    child_end end = in_child([] {
        int ends[2];
        if (pipe(ends) != 0)
            exit(3);
        // With its only reader closed, the write would by default end the child by SIGPIPE before
        // errno could be looked at.
        close(ends[0]);
        say(write(ends[1], "x", 1) < 0 && errno == EPIPE ? "EPIPE" : "no error");
    });
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0);
    EXPECT_EQ(end.output, "EPIPE");
}

} // namespace
