// The launcher, run for real against a fake daemon (fake_maild.sh) in a test
// copy of the launcher unit that uses FAKE_MAILD_DIR/maild and
// FAKE_MAILD_DIR/maild.pid.
//
// The launcher's fork, execl and syscall calls go through the wrappers below
// (linked with --wrap): they count the forks of each process, can make one
// fail, kill or slow down the intermediate process, record the full argument
// list (argument zero included, which a script cannot see) before the real
// exec, and can refuse close_range as an older kernel does. The launcher's
// list of open descriptors is FAKE_MAILD_DIR/fds, normally a link to
// /proc/self/fd; without it the launcher knows only the descriptor limit.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "maildparse.h"
#include "mailtest.hpp"

namespace {

const std::string kDir = FAKE_MAILD_DIR;
const std::string kProgram = kDir + "/maild";
const std::string kPidFile = kDir + "/maild.pid";
const std::string kFdList = kDir + "/fds";

// Each process has its own copy of these: the caller's first fork is call 1,
// the intermediate process's fork call 2.
int g_fork_calls = 0;
int g_fail_fork_call = 0;
bool g_kill_intermediate = false;
long g_intermediate_delay_ms = 0; // before the intermediate process forks
bool g_refuse_close_range = false;

void write_file(const std::string &path, const std::string &text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        if (write(fd, text.data(), text.size()) < 0) {
            // Nothing to be done in a child; the test then sees no record.
        }
        close(fd);
    }
}

} // namespace

extern "C" {
pid_t __real_fork(void);
pid_t __wrap_fork(void);
int __wrap_execl(const char *path, const char *arg, ...);
long __real_syscall(long number, ...);
long __wrap_syscall(long number, ...);

pid_t __wrap_fork(void) {
    int call = ++g_fork_calls;
    if (call == g_fail_fork_call) {
        errno = EAGAIN;
        return -1;
    }
    if (call == 2 && g_intermediate_delay_ms > 0) {
        timespec pause{g_intermediate_delay_ms / 1000, (g_intermediate_delay_ms % 1000) * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    pid_t pid = __real_fork();
    if (pid == 0 && call == 1 && g_kill_intermediate)
        raise(SIGKILL);
    return pid;
}

// Records "path\narg0\narg1...\n" in FAKE_MAILD_DIR/exec, then execs for real;
// when the exec fails, FAKE_MAILD_DIR/exec.failed appears.
int __wrap_execl(const char *path, const char *arg, ...) {
    const char *argv[16] = {arg};
    va_list ap;
    va_start(ap, arg);
    for (int i = 1; argv[i - 1] && i < 15; ++i)
        argv[i] = va_arg(ap, const char *);
    va_end(ap);
    std::string record = std::string(path) + "\n";
    for (int i = 0; argv[i]; ++i)
        record += std::string(argv[i]) + "\n";
    write_file(kDir + "/exec.tmp", record);
    rename((kDir + "/exec.tmp").c_str(), (kDir + "/exec").c_str());
    int result = execv(path, const_cast<char *const *>(argv));
    write_file(kDir + "/exec.failed", strerror(errno));
    return result;
}

// The launcher's system calls take three arguments.
long __wrap_syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a = va_arg(ap, long);
    long b = va_arg(ap, long);
    long c = va_arg(ap, long);
    va_end(ap);
#if defined(SYS_close_range)
    if (number == SYS_close_range && g_refuse_close_range) {
        errno = ENOSYS;
        return -1;
    }
#endif
    return __real_syscall(number, a, b, c);
}
}

namespace {

// The text of a file that a process outside the test writes, once it is
// there; "" after a generous bound (the bound is no measure of speed).
std::string await_file(const std::string &path) {
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(path);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    ADD_FAILURE() << path << " did not appear";
    return "";
}

// The lines of the fake daemon's record that begin with `key`, without it.
std::vector<std::string> values(const std::string &record, const std::string &key) {
    std::vector<std::string> out;
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + " ", 0) == 0)
            out.push_back(line.substr(key.size() + 1));
    return out;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// True when the caller has no child left to collect.
bool no_children() {
    int status;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// A process number that no longer runs: a child that has ended and been collected.
pid_t ended_pid() {
    pid_t pid = __real_fork();
    if (pid == 0)
        _exit(0);
    int status;
    waitpid(pid, &status, 0);
    return pid;
}

class Launcher : public mailtest::MailTest {
protected:
    void SetUp() override {
        MailTest::SetUp();
        clean();
        std::ifstream script(FAKE_MAILD_SCRIPT);
        std::stringstream text;
        text << script.rdbuf();
        write_file(kProgram, text.str());
        ASSERT_EQ(chmod(kProgram.c_str(), 0755), 0);
        ASSERT_EQ(symlink("/proc/self/fd", kFdList.c_str()), 0);
        g_fork_calls = 0;
        g_fail_fork_call = 0;
        g_kill_intermediate = false;
        g_intermediate_delay_ms = 0;
        g_refuse_close_range = false;
    }
    void TearDown() override {
        clean();
        MailTest::TearDown();
    }
    static void clean() {
        for (const char *name : {"maild", "maild.pid", "record", "exec", "exec.tmp", "exec.failed", "starts", "fds"})
            unlink((kDir + "/" + name).c_str());
    }
};

struct Case {
    const char *name;
    int debug;
    const char *pid_file; // contents; null: no pid file; "ENDED": a process that has ended
    std::vector<std::string> argv;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const std::vector<std::string> kPlain = {"maild"};
const std::vector<std::string> kDebug = {"maild", "-m", "-Derror", "-Dinfo", "-Dpop3lib"};

const Case kCases[] = {
    {"NoPidFile", 0, nullptr, kPlain},
    {"Debug", 1, nullptr, kDebug},
    {"AnyNonZeroDebug", -7, nullptr, kDebug},
    {"StalePidFile", 0, "ENDED", kPlain},
    {"GarbagePidFile", 1, "not a pid\n", kDebug},
    {"EmptyPidFile", 0, "", kPlain},
    {"ZeroPidFile", 0, "0\n", kPlain},
};

class Launch : public Launcher, public ::testing::WithParamInterface<Case> {};

TEST_P(Launch, StartsTheDaemonDetached) {
    const Case &c = GetParam();
    if (c.pid_file)
        write_file(kPidFile, strcmp(c.pid_file, "ENDED") ? c.pid_file : std::to_string(ended_pid()) + "\n");
    int marker_fd = open(kDir.c_str(), O_RDONLY | O_DIRECTORY); // inherited unless the launcher closes it
    ASSERT_GE(marker_fd, 3);

    EXPECT_EQ(maild_start(c.debug), 0);
    EXPECT_TRUE(no_children()) << "the daemon must not be the caller's child";
    close(marker_fd);

    std::string exec = await_file(kDir + "/exec");
    std::string expected_exec = kProgram + "\n";
    for (const std::string &arg : c.argv)
        expected_exec += arg + "\n";
    EXPECT_EQ(exec, expected_exec);

    std::string record = await_file(kDir + "/record");
    std::vector<std::string> args(c.argv.begin() + 1, c.argv.end());
    EXPECT_EQ(values(record, "arg"), args);
    EXPECT_EQ(values(record, "argc"), std::vector<std::string>{std::to_string(args.size())});
    ASSERT_EQ(values(record, "ppid").size(), 1u);
    EXPECT_NE(values(record, "ppid")[0], std::to_string(getpid()));
    std::vector<std::string> fds = values(record, "fd");
    for (const char *standard : {"0 /dev/null", "1 /dev/null", "2 /dev/null"})
        EXPECT_NE(std::find(fds.begin(), fds.end(), standard), fds.end()) << standard << " in\n" << record;
    for (const std::string &fd : fds) {
        EXPECT_FALSE(fd.ends_with(" " + kDir)) << "the caller's descriptor left open: " << fd;
    }
    if (c.pid_file) {
        EXPECT_TRUE(exists(kPidFile)) << "the launcher only reads the pid file";
    }
}

INSTANTIATE_TEST_SUITE_P(PidFiles, Launch, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &row) { return std::string(row.param.name); });

TEST_F(Launcher, RunningDaemonStartsNothing) {
    const std::string pid = std::to_string(getpid()) + "\n";
    write_file(kPidFile, pid);
    EXPECT_EQ(maild_start(1), 1);
    EXPECT_EQ(g_fork_calls, 0);
    std::ifstream in(kPidFile);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line + "\n", pid);
}

// With SIGCHLD ignored the intermediate process is collected by the system;
// the wait fails with ECHILD and the launch still counts as under way.
TEST_F(Launcher, CallerIgnoringSigchld) {
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
    int result = maild_start(0);
    sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(values(await_file(kDir + "/record"), "argc"), std::vector<std::string>{"0"});
}

TEST_F(Launcher, MissingProgramStillGivesZero) {
    unlink(kProgram.c_str());
    EXPECT_EQ(maild_start(0), 0);
    EXPECT_NE(await_file(kDir + "/exec.failed"), "");
    EXPECT_FALSE(exists(kDir + "/record"));
    EXPECT_TRUE(no_children());
}

struct Failure {
    const char *name;
    int fail_fork_call;
    bool kill_intermediate;
};

void PrintTo(const Failure &f, std::ostream *os) { *os << f.name; }

const Failure kFailures[] = {
    {"FirstForkFails", 1, false},
    {"SecondForkFails", 2, false},
    {"IntermediateKilled", 0, true},
};

class LaunchFailure : public Launcher, public ::testing::WithParamInterface<Failure> {};

TEST_P(LaunchFailure, GivesMinusOne) {
    g_fail_fork_call = GetParam().fail_fork_call;
    g_kill_intermediate = GetParam().kill_intermediate;
    EXPECT_EQ(maild_start(1), -1);
    EXPECT_EQ(g_fork_calls, 1);
    EXPECT_TRUE(no_children());
    EXPECT_FALSE(exists(kDir + "/exec"));
}

INSTANTIATE_TEST_SUITE_P(Forks, LaunchFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure> &row) { return std::string(row.param.name); });

// Every descriptor of the caller is closed, however high: the caller holds
// its marker (the fake daemon's directory) on a low descriptor and on 1023
// and 1500, above any fixed bound of 1024. The rows take the launcher's three
// ways: close_range; the list of open descriptors; the descriptor limit. Where
// the limit should not matter, it is lowered to 1024 after the descriptors
// are made, so that closing up to the limit would miss 1500.
struct Descriptors {
    const char *name;
    bool refuse_close_range;
    bool fd_list;
    bool limit_below_highest;
};

void PrintTo(const Descriptors &d, std::ostream *os) { *os << d.name; }

const Descriptors kDescriptors[] = {
    {"CloseRange", false, true, true},
    {"OpenDescriptorList", true, true, true},
    {"DescriptorLimit", true, false, false},
};

class HighDescriptors : public Launcher, public ::testing::WithParamInterface<Descriptors> {
protected:
    void SetUp() override {
        Launcher::SetUp();
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
        rlimit raised = saved_;
        if (raised.rlim_cur < kHighest + 1) {
            if (raised.rlim_max != RLIM_INFINITY && raised.rlim_max < kHighest + 1) {
                GTEST_SKIP() << "the descriptor limit stops below " << kHighest;
            }
            raised.rlim_cur = kHighest + 1;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
        }
    }
    void TearDown() override {
        setrlimit(RLIMIT_NOFILE, &saved_);
        Launcher::TearDown();
    }
    static constexpr rlim_t kHighest = 1500;
    rlimit saved_ = {};
};

TEST_P(HighDescriptors, AllClosed) {
    g_refuse_close_range = GetParam().refuse_close_range;
    if (!GetParam().fd_list) {
        ASSERT_EQ(unlink(kFdList.c_str()), 0);
    }
    int marker = open(kDir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(marker, 3);
    ASSERT_EQ(dup2(marker, 1023), 1023);
    ASSERT_EQ(dup2(marker, 1500), 1500);
    if (GetParam().limit_below_highest) {
        rlimit lowered = saved_;
        lowered.rlim_cur = 1024;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }

    int result = maild_start(0);
    close(1500);
    close(1023);
    close(marker);
    EXPECT_EQ(result, 0);

    std::string record = await_file(kDir + "/record");
    std::vector<std::string> fds = values(record, "fd");
    for (const char *standard : {"0 /dev/null", "1 /dev/null", "2 /dev/null"})
        EXPECT_NE(std::find(fds.begin(), fds.end(), standard), fds.end()) << standard << " in\n" << record;
    for (const std::string &fd : fds)
        EXPECT_FALSE(fd.ends_with(" " + kDir)) << "the caller's descriptor left open: " << fd;
}

INSTANTIATE_TEST_SUITE_P(Ways, HighDescriptors, ::testing::ValuesIn(kDescriptors),
                         [](const ::testing::TestParamInfo<Descriptors> &row) { return std::string(row.param.name); });

// The fake daemon's one-word value of `key`, "" when it is missing.
std::string value(const std::string &record, const std::string &key) {
    std::vector<std::string> found = values(record, key);
    return found.size() == 1 ? found[0] : "";
}

// A caller that blocks SIGTERM and SIGUSR1 and ignores SIGPIPE: the daemon
// starts with no signal blocked and SIGPIPE still ignored, and stays in the
// caller's session and process group, so that stopping the caller's group
// stops it too.
TEST_F(Launcher, DaemonKeepsTheCallersSessionAndNoBlockedSignal) {
    sigset_t blocked, saved_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &saved_mask), 0);
    struct sigaction ignore = {}, saved_pipe = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved_pipe), 0);
    int result = maild_start(0);
    sigaction(SIGPIPE, &saved_pipe, nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    EXPECT_EQ(result, 0);

    std::string record = await_file(kDir + "/record");
    std::string blocked_hex = value(record, "SigBlk");
    EXPECT_TRUE(!blocked_hex.empty() && blocked_hex.find_first_not_of('0') == std::string::npos)
        << "signals blocked in the daemon: " << blocked_hex;
    std::string ignored = value(record, "SigIgn");
    ASSERT_FALSE(ignored.empty()) << record;
    EXPECT_NE(strtoull(ignored.c_str(), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u)
        << "an ignored SIGPIPE stays ignored: " << ignored;
    std::string sid = value(record, "sid"), pgrp = value(record, "pgrp");
    ASSERT_FALSE(sid.empty() || pgrp.empty()) << record;
    EXPECT_EQ(sid, std::to_string(getsid(0))) << "the daemon stays in the caller's session";
    EXPECT_EQ(pgrp, std::to_string(getpgrp())) << "the daemon stays in the caller's process group";
}

// The same from a caller that leads a process group of its own (a child that
// made one, as a shell's job does): the daemon joins that group, not the one
// the test runs in, so a signal to the group reaches it.
TEST_F(Launcher, DaemonJoinsTheGroupTheCallerLeads) {
    pid_t caller = __real_fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        if (setpgid(0, 0) != 0)
            _exit(2);
        _exit(maild_start(0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::string record = await_file(kDir + "/record");
    EXPECT_EQ(value(record, "pgrp"), std::to_string(caller));
    EXPECT_EQ(value(record, "sid"), std::to_string(getsid(0)));
}

volatile sig_atomic_t g_alarms = 0;
void count_alarm(int) { g_alarms = g_alarms + 1; }

// The number of lines of a file, once it has at least `lines`; bounded as
// await_file is.
size_t await_lines(const std::string &path, size_t lines) {
    size_t count = 0;
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(path);
        std::string line;
        for (count = 0; std::getline(in, line);)
            ++count;
        if (count >= lines)
            return count;
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return count;
}

// A signal handler installed without SA_RESTART interrupts the wait for the
// intermediate process (slowed down, so that every wait is hit): the wait is
// repeated, every launch gives 0 and no child is left behind.
TEST_F(Launcher, InterruptedWaitIsRepeated) {
    struct sigaction handler = {}, saved = {};
    handler.sa_handler = count_alarm;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0; // no SA_RESTART
    ASSERT_EQ(sigaction(SIGALRM, &handler, &saved), 0);
    g_intermediate_delay_ms = 50;
    const itimerval every_2ms = {{0, 2000}, {0, 2000}};
    const itimerval stop = {};

    constexpr int kLaunches = 4;
    int results[kLaunches];
    bool collected[kLaunches];
    g_alarms = 0;
    for (int i = 0; i < kLaunches; ++i) {
        g_fork_calls = 0;
        setitimer(ITIMER_REAL, &every_2ms, nullptr);
        results[i] = maild_start(0);
        setitimer(ITIMER_REAL, &stop, nullptr);
        collected[i] = no_children();
    }
    long alarms = g_alarms;
    sigaction(SIGALRM, &saved, nullptr);
    while (waitpid(-1, nullptr, 0) > 0) {
        // Children a faulty launcher left behind; none when it works.
    }

    EXPECT_GE(alarms, kLaunches) << "the waits were not interrupted";
    for (int i = 0; i < kLaunches; ++i) {
        EXPECT_EQ(results[i], 0) << "launch " << i;
        EXPECT_TRUE(collected[i]) << "launch " << i << " left a child";
    }
    EXPECT_EQ(await_lines(kDir + "/starts", kLaunches), static_cast<size_t>(kLaunches));
}

} // namespace
