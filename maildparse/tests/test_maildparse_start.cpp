// The launcher, run for real against a fake daemon (fake_maild.sh) in a test
// copy of the launcher unit that uses FAKE_MAILD_DIR/maild and
// FAKE_MAILD_DIR/maild.pid.
//
// The launcher's fork and execl calls go through the wrappers below (linked
// with --wrap): they count the forks of each process, can make one fail or
// kill the intermediate process, and record the full argument list (argument
// zero included, which a script cannot see) before the real exec.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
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

// Each process has its own copy of these: the caller's first fork is call 1,
// the intermediate process's fork call 2.
int g_fork_calls = 0;
int g_fail_fork_call = 0;
bool g_kill_intermediate = false;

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

pid_t __wrap_fork(void) {
    int call = ++g_fork_calls;
    if (call == g_fail_fork_call) {
        errno = EAGAIN;
        return -1;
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
        g_fork_calls = 0;
        g_fail_fork_call = 0;
        g_kill_intermediate = false;
    }
    void TearDown() override {
        clean();
        MailTest::TearDown();
    }
    static void clean() {
        for (const char *name : {"maild", "maild.pid", "record", "record.tmp", "exec", "exec.tmp", "exec.failed"})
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

} // namespace
