// The host programs on a fake sysfs tree: which register the check drives,
// a card outside PCI domain 0, a port past a narrow window, and one program
// per card.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "harness/child_process.h"
#include "tests/host/fake_sysfs.h"

namespace {

const uint64_t io_flags = ioresource_io | 0x40000 | 0x1;
const resource_line card_window = {0xD000, 0xD007, io_flags};
const resource_line bridge_io = {0xE000, 0xE07F, io_flags};
const resource_line memory_bar = {0xFEB00000, 0xFEB00FFF, ioresource_mem | 0x40000};
const resource_line unused = {0, 0, 0};

struct started {
    pid_t pid;
    int out, err;
};

struct finished {
    int status;  // the exit status, or 128 plus the signal
    std::string out, err;
};

std::string drain(int fd)
{
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(chunk, size_t(n));
    }
    close(fd);
    return text;
}

std::vector<char *> argv_of(const char *program, std::vector<std::string> &args)
{
    std::vector<char *> argv{const_cast<char *>(program)};
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

int status_of(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

int exit_status(pid_t pid)
{
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status_of(status);
}

// Without a terminal: standard input /dev/null, output and error to pipes.
started start(const char *program, std::vector<std::string> args = {})
{
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    child_setup streams;
    streams.input.path = "/dev/null";
    streams.output.descriptor = out[1];
    streams.error.descriptor = err[1];
    args.insert(args.begin(), program);
    pid_t pid = start_child(args, streams);
    EXPECT_NE(pid, -1) << program << ": " << strerror(errno);
    close(out[1]);
    close(err[1]);
    return {pid, out[0], err[0]};
}

finished finish(started s)
{
    finished f;
    f.out = drain(s.out);
    f.err = drain(s.err);
    f.status = exit_status(s.pid);
    return f;
}

finished run(const char *program, std::vector<std::string> args = {})
{
    return finish(start(program, std::move(args)));
}

// A step of an operator at the terminal: once the screen has shown the
// text (when it is empty: once the program has drawn nothing for 300 ms),
// the keys are typed.
struct operator_step {
    std::string shown;
    std::string keys;
};

// On a terminal of its own (a pty as its controlling terminal); standard
// error to a pipe. What the program draws is read and searched for the
// steps' texts.
finished run_on_terminal(const char *program, const std::vector<operator_step> &steps = {},
                         std::vector<std::string> args = {})
{
    std::vector<char *> argv = argv_of(program, args);
    int err[2];
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    struct winsize size = {25, 80, 0, 0};
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        dup2(err[1], 2);
        setenv("TERM", "xterm", 1);
        execv(program, argv.data());
        _exit(127);
    }
    close(err[1]);
    struct pollfd screen = {terminal, POLLIN, 0};
    char chunk[4096];
    std::string drawn;  // since the last step's keys
    size_t next = 0;
    // Ends when the program has closed the terminal (read fails with EIO)
    // or after 10 s without a byte.
    auto type_next = [&] {
        EXPECT_EQ(write(terminal, steps[next].keys.data(), steps[next].keys.size()),
                  ssize_t(steps[next].keys.size()));
        drawn.clear();
        ++next;
    };
    for (;;) {
        bool waits_for_quiet = next < steps.size() && steps[next].shown.empty();
        if (next < steps.size() && !waits_for_quiet && drawn.find(steps[next].shown) != std::string::npos) {
            type_next();
            continue;
        }
        int ready = poll(&screen, 1, waits_for_quiet ? 300 : 10000);
        if (ready == 0 && waits_for_quiet) {
            type_next();
            continue;
        }
        ssize_t n = ready > 0 ? read(terminal, chunk, sizeof chunk) : 0;
        if (n <= 0)
            break;
        drawn.append(chunk, size_t(n));
    }
    EXPECT_EQ(next, steps.size()) << "the screen never showed '" << steps[std::min(next, steps.size() - 1)].shown
                                  << "'";
    int status = 0;
    for (int tries = 0; waitpid(pid, &status, WNOHANG) == 0; ++tries) {
        if (tries == 1000) {
            ADD_FAILURE() << program << " did not end";
            kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    finished f;
    f.err = drain(err[0]);
    f.status = status_of(status);
    close(terminal);
    return f;
}

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the check leaves in the card's ports on a file that reads back what
// was written: both groups at 0. Before the run each register's file holds
// other bytes, so that an untouched one shows.
const std::string left_by_the_check(8, '\0');
const char untouched_byte = '\xA5';

struct layout {
    const char *what;
    std::vector<resource_line> registers;  // BAR 0 first
    int driven;                            // the register whose file the programs drive
    const char *address;                   // the I/O base the menu and the verdict show
};

const layout card_layouts[] = {
    {"a bridge's memory at 0 and I/O at 1, the ports at 2", {memory_bar, bridge_io, card_window}, 2, "D000"},
    {"register 2 only the I/O space bit, register 3 I/O",
     {unused, unused, {0, 0, io_flags}, {0xE400, 0xE407, io_flags}}, 3, "E400"},
    {"register 5 alone", {unused, unused, unused, unused, unused, {0xEC00, 0xEC07, io_flags}}, 5, "EC00"},
};

bool has_io_file(const resource_line &r) { return (r.flags & ioresource_io) && r.end != 0; }

// The card of a layout on a fake tree, each I/O register's file filled with
// bytes that no program writes. Returns the card's folder.
std::string add_card_with_untouched_files(fake_sysfs &sysfs, const layout &l)
{
    std::string dir = sysfs.add({"0000:00:0a.0", 0x6666, 0x1011, l.registers});
    for (size_t n = 0; n < l.registers.size(); ++n)
        if (has_io_file(l.registers[n]))
            std::ofstream(dir + "/resource" + std::to_string(n), std::ios::binary)
                << std::string(size_t(l.registers[n].end - l.registers[n].start + 1), untouched_byte);
    return dir;
}

// Every I/O register's file but the driven one still holds its bytes; the
// driven one is handed to expect_driven.
template <typename Check>
void expect_only_the_driven_file_touched(const std::string &dir, const layout &l, Check expect_driven)
{
    for (size_t n = 0; n < l.registers.size(); ++n) {
        if (!has_io_file(l.registers[n]))
            continue;
        std::string file = dir + "/resource" + std::to_string(n);
        std::string untouched(size_t(l.registers[n].end - l.registers[n].start + 1), untouched_byte);
        if (int(n) == l.driven)
            expect_driven(file, untouched);
        else
            EXPECT_EQ(file_bytes(file), untouched) << file << " was touched";
    }
}

TEST(HostCheck, DrivesTheIoRegisterThatHoldsTheCardAddressAndNoOther)
{
    for (const layout &l : card_layouts) {
        SCOPED_TRACE(l.what);
        fake_sysfs sysfs;
        std::string dir = add_card_with_untouched_files(sysfs, l);
        finished check = run(TARNOVELIX_CHECK, {"--passes", "1"});
        // A file reads back what was written, so no line pair is good; but
        // each was driven and read.
        EXPECT_EQ(check.status, 1) << check.err;
        std::string verdict = std::string("FAIL card at ") + l.address + ": 0 of 32 line pairs good, 1 pass\n";
        EXPECT_NE(check.out.find(verdict), std::string::npos) << check.out << check.err;
        expect_only_the_driven_file_touched(dir, l, [](const std::string &file, const std::string &) {
            EXPECT_EQ(file_bytes(file), left_by_the_check) << file;
        });
    }
}

TEST(HostQc, TheOutputTestDrivesTheIoRegisterThatHoldsTheCardAddressAndNoOther)
{
    for (const layout &l : card_layouts) {
        SCOPED_TRACE(l.what);
        fake_sysfs sysfs;
        std::string dir = add_card_with_untouched_files(sysfs, l);
        std::string menu = std::string("I/O Address: ") + l.address;
        // The output test, ESC back to the menu and, once it is drawn, ESC to leave.
        finished qc = run_on_terminal(TARNOVELIX_QC, {{menu, "2"}, {"Loop:", "\x1b"}, {"", "\x1b"}});
        EXPECT_EQ(qc.status, 0) << qc.err;
        EXPECT_EQ(qc.err, "");
        expect_only_the_driven_file_touched(dir, l, [](const std::string &file, const std::string &untouched) {
            EXPECT_NE(file_bytes(file), untouched) << file << " was never driven";
        });
    }
}

TEST(HostCheck, ACardOutsideDomainZeroIsNotFound)
{
    fake_sysfs sysfs;
    // The PCI BIOS names functions by bus, device and function alone.
    sysfs.add({"0001:00:0a.0", 0x6666, 0x1011, {memory_bar, unused, card_window}});
    finished check = run(TARNOVELIX_CHECK, {"--passes", "1"});
    EXPECT_EQ(check.out, "Can not find PCI-Tarnovelix card.\n");
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.status, 3);
}

TEST(HostCheck, APortPastANarrowWindowIsRefused)
{
    fake_sysfs sysfs;
    std::string dir = sysfs.add({"0000:00:0a.0", 0x6666, 0x1011, {unused, unused, {0xC000, 0xC003, io_flags}}});
    finished check = run(TARNOVELIX_CHECK, {"--passes", "1"});
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.err,
              "tarnovelix-check: port C004 of card 0000:00:0a.0 refused: outside the card's I/O window "
              "C000-C003; check the card's base address registers\n");
    EXPECT_EQ(file_bytes(dir + "/resource2").size(), 4u) << "nothing written past the window";
}

// Sets or clears a file's immutable flag: opening it to write is then
// refused with EPERM, to root as well.
bool set_immutable(const std::string &file, bool immutable)
{
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        close(fd);
    return done;
}

// Under lockdown (as under Secure Boot) the kernel refuses root both the
// resource file and ioperm with EPERM: the line names the kernel, not the
// udev rule that cannot help. The resource file is refused for real; ioperm
// is refused by strace, so that no real port is ever opened to this test.
TEST(HostCheck, PortAccessThatTheKernelForbidsIsSaidToBeTheKernels)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root is refused by the kernel rather than by the file's mode";
    fake_sysfs sysfs;
    std::string dir = sysfs.add({"0000:00:0a.0", 0x6666, 0x1011, {memory_bar, bridge_io, card_window}});
    const std::string window = dir + "/resource2";
    ASSERT_TRUE(set_immutable(window, true)) << window << ": " << strerror(errno);
    // LeakSanitizer cannot work under ptrace.
    const char *sanitizer = getenv("ASAN_OPTIONS");
    finished check = run("/usr/bin/env", {"ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0",
                                          "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=ioperm", "-e",
                                          "inject=ioperm:error=EPERM", TARNOVELIX_CHECK, "--passes", "1"});
    EXPECT_TRUE(set_immutable(window, false));
    EXPECT_EQ(check.status, 2) << check.err;
    EXPECT_EQ(check.err, "tarnovelix-check: port D004 of card 0000:00:0a.0 refused: cannot open " + sysfs.root +
                             "/bus/pci/devices/0000:00:0a.0/resource2: Operation not permitted, nor use ports D000-D007: Operation not permitted; the "
                             "kernel forbids port access (lockdown, as under Secure Boot)\n");
    EXPECT_EQ(file_bytes(window), std::string(8, '\0')) << "nothing written to the card";
}

bool card_being_driven(const std::string &file, const std::string &before = std::string(8, '\0'))
{
    for (int tries = 0; tries < 500; ++tries) {
        if (file_bytes(file) != before)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The check stopped (SIGSTOP) while it holds the card, so that whatever
// reaches the card's ports meanwhile comes from another program.
void stop(const started &program)
{
    ASSERT_EQ(kill(program.pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(program.pid, &status, WUNTRACED), program.pid);
    ASSERT_TRUE(WIFSTOPPED(status));
}

TEST(OneProgramPerCard, ASecondProgramOnTheCardIsRefusedNamingTheOneThatHoldsItBeforeItsFirstPortWord)
{
    fake_sysfs sysfs;
    std::string dir = sysfs.add({"0000:00:0a.0", 0x6666, 0x1011, {memory_bar, bridge_io, card_window}});
    const std::string window = dir + "/resource2";
    started first = start(TARNOVELIX_CHECK, {"--passes", "1000000"});
    ASSERT_TRUE(card_being_driven(window));
    stop(first);
    const std::string ports_of_the_first = file_bytes(window);

    const std::string holder = "card 0000:00:0a.0 is in use by process " + std::to_string(first.pid) +
                               " (tarnovelix-check); one program at a time may drive a card\n";
    finished second_check = run(TARNOVELIX_CHECK, {"--passes", "1"});
    EXPECT_EQ(second_check.status, 2);
    EXPECT_EQ(second_check.out, "");
    EXPECT_EQ(second_check.err, "tarnovelix-check: " + holder);
    EXPECT_EQ(file_bytes(window), ports_of_the_first) << "the second check drove the card";

    // The menu needs no port; the output test's first word is refused.
    finished qc = run_on_terminal(TARNOVELIX_QC, {{"Choose:", "2"}});
    EXPECT_EQ(qc.status, 2);
    EXPECT_EQ(qc.err, "tarnovelix-qc: " + holder);
    EXPECT_EQ(file_bytes(window), ports_of_the_first) << "the second program drove the card";

    kill(first.pid, SIGTERM);
    kill(first.pid, SIGCONT);
    EXPECT_EQ(finish(first).status, 128 + SIGTERM);
    finished after = run(TARNOVELIX_CHECK, {"--passes", "1"});
    EXPECT_EQ(after.status, 1) << "the card is free once the first check has ended: " << after.err;
}

// Two cards on one bus, each register's file filled with bytes that no
// program writes.
struct two_cards {
    fake_sysfs sysfs;
    std::string first, second;  // their folders
    two_cards()
    {
        first = sysfs.add({"0000:00:0a.0", 0x6666, 0x1011, {memory_bar, bridge_io, card_window}});
        second = sysfs.add({"0000:00:0b.0", 0x6666, 0x1011, {memory_bar, bridge_io, {0xD100, 0xD107, io_flags}}});
        for (const std::string &dir : {first, second})
            std::ofstream(dir + "/resource2", std::ios::binary) << std::string(8, untouched_byte);
    }
    // Which of the two windows a program has written to.
    std::pair<bool, bool> driven() const
    {
        const std::string untouched(8, untouched_byte);
        return {file_bytes(first + "/resource2") != untouched, file_bytes(second + "/resource2") != untouched};
    }
};

const struct card_named {
    std::vector<std::string> options;
    int check_status, qc_status;
    const char *address;            // the I/O base shown, or null: no card found
    std::pair<bool, bool> driven;   // the first card's window, the second's
} cards_named[] = {
    {{"--card", "0000:00:0b.0"}, 1, 0, "D100", {false, true}},
    {{"--card", "00:0a.0"}, 1, 0, "D000", {true, false}},
    {{}, 1, 0, "D000", {true, false}},
    {{"--card", "00:0c.0"}, 3, 1, nullptr, {false, false}},
    {{"--card", "0001:00:0b.0"}, 3, 1, nullptr, {false, false}},
};

TEST(SeveralCards, TheCheckDrivesTheCardNamedAlone)
{
    for (const card_named &c : cards_named) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        two_cards bus;
        std::vector<std::string> args{"--passes", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        finished check = run(TARNOVELIX_CHECK, args);
        EXPECT_EQ(check.status, c.check_status) << check.err;
        EXPECT_EQ(check.err, "");
        if (c.address)
            EXPECT_NE(check.out.find(std::string("FAIL card at ") + c.address + ":"), std::string::npos) << check.out;
        else
            EXPECT_EQ(check.out, "Can not find PCI-Tarnovelix card.\n");
        EXPECT_EQ(bus.driven(), c.driven);
    }
}

TEST(SeveralCards, TheMenuShowsTheCardNamedAndItsTestsDriveThatCardAlone)
{
    for (const card_named &c : cards_named) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        two_cards bus;
        if (!c.address) {
            finished qc = run(TARNOVELIX_QC, c.options);
            EXPECT_EQ(qc.status, c.qc_status);
            EXPECT_EQ(qc.out, "Can not find PCI-Tarnovelix card.\n");
            EXPECT_EQ(bus.driven(), c.driven);
            continue;
        }
        std::string menu = std::string("I/O Address: ") + c.address;
        // The output test, ESC back to the menu and, once it is drawn, ESC to leave.
        finished qc = run_on_terminal(TARNOVELIX_QC, {{menu, "2"}, {"Loop:", "\x1b"}, {"", "\x1b"}}, c.options);
        EXPECT_EQ(qc.status, c.qc_status) << qc.err;
        EXPECT_EQ(qc.err, "");
        EXPECT_EQ(bus.driven(), c.driven);
    }
}

TEST(SeveralCards, OneCheckPerCardRunsBesideTheOtherCardsCheck)
{
    two_cards bus;
    started first = start(TARNOVELIX_CHECK, {"--passes", "1000000", "--card", "00:0a.0"});
    ASSERT_TRUE(card_being_driven(bus.first + "/resource2", std::string(8, untouched_byte)));
    stop(first);
    const std::string ports_of_the_first = file_bytes(bus.first + "/resource2");
    finished second = run(TARNOVELIX_CHECK, {"--passes", "1", "--card", "00:0b.0"});
    EXPECT_EQ(second.status, 1) << "its card is not the one held: " << second.err;
    EXPECT_NE(second.out.find("FAIL card at D100:"), std::string::npos) << second.out;
    EXPECT_EQ(file_bytes(bus.first + "/resource2"), ports_of_the_first) << "the second check drove the first card";
    kill(first.pid, SIGTERM);
    kill(first.pid, SIGCONT);
    EXPECT_EQ(finish(first).status, 128 + SIGTERM);
}

// The card's resource file, the list of its registers, is readable by every
// user; only those allowed to drive the card may open its window's file.
TEST(OneProgramPerCard, AProcessThatCanOpenOnlyTheWorldReadableResourceFileCannotHoldTheCard)
{
    fake_sysfs sysfs;
    std::string dir = sysfs.add({"0000:00:0a.0", 0x6666, 0x1011, {memory_bar, bridge_io, card_window}});
    const std::string window = dir + "/resource2";
    ASSERT_EQ(chmod(window.c_str(), 0660), 0) << "as the udev rule leaves it, for the group tarnovelix";
    int ready[2], release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        close(release[1]);
        // One byte to say how far it got: 'L' once it holds the lock. A
        // test run by another user than root holds it as that user.
        char how = 'L';
        int fd = -1;
        if (geteuid() == 0 && (!give_up_root() || open(window.c_str(), O_RDONLY) >= 0))
            how = 'U';
        else if ((fd = open((dir + "/resource").c_str(), O_RDONLY)) < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
            how = 'F';
        char end;
        if (write(ready[1], &how, 1) == 1 && how == 'L')
            (void)!read(release[0], &end, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char how = 0;
    EXPECT_EQ(read(ready[0], &how, 1), 1);
    close(ready[0]);
    ASSERT_EQ(how, 'L') << "U: nobody could open the window's file or root could not be given up; "
                           "F: the resource file could not be locked";

    finished check = run(TARNOVELIX_CHECK, {"--passes", "1"});
    EXPECT_EQ(check.status, 1) << check.err;
    EXPECT_NE(check.out.find("FAIL card at D000: 0 of 32 line pairs good, 1 pass\n"), std::string::npos)
        << check.out;
    EXPECT_EQ(check.err, "");
    finished qc = run_on_terminal(TARNOVELIX_QC, {{"I/O Address: D000", "2"}, {"Loop:", "\x1b"}, {"", "\x1b"}});
    EXPECT_EQ(qc.status, 0) << qc.err;
    EXPECT_EQ(qc.err, "");

    close(release[1]);
    EXPECT_EQ(exit_status(holder), 0);
}

} // namespace
