// Debug handles, case-insensitive shell patterns and pid files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mailtest.hpp"
#include "tulcsock.h"

namespace {

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case> &p) {
    return p.param.name;
}

class Misc : public mailtest::MailTest {};

TEST_F(Misc, DebugHandlesAreStablePerName) {
    const int a = debug_gethandle("mailhdr");
    const int b = debug_gethandle("maildparse");
    std::string copy = "mailhdr";
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(debug_gethandle(copy.c_str()), a) << "names are compared, not pointers";
    EXPECT_EQ(debug_gethandle("maildparse"), b);
    EXPECT_EQ(debug_gethandle(nullptr), -1);
}

struct MatchCase {
    const char *name;
    const char *text;
    const char *pattern;
    bool matches;
};

class ShCaseMatch : public mailtest::MailTestP<MatchCase> {};

TEST_P(ShCaseMatch, Result) {
    const MatchCase &c = GetParam();
    EXPECT_EQ(shcasematch(c.text, c.pattern) != 0, c.matches);
}

// Expected values follow POSIX shell pattern rules with case folding.
const MatchCase kMatchCases[] = {
    {"Literal", "Subject", "subject", true},
    {"StarSuffix", "Re: Hello", "re:*", true},
    {"StarInside", "newsletter@shop.example", "*@SHOP.*", true},
    {"QuestionMark", "abc", "A?C", true},
    {"QuestionNeedsOne", "ac", "a?c", false},
    {"BracketSet", "Bx", "[ab]x", true},
    {"BracketRange", "q7", "Q[0-9]", true},
    {"BracketNegated", "a7", "a[!0-9]", false},
    {"EscapedStar", "a*b", "a\\*b", true},
    {"EscapedStarIsLiteral", "axb", "a\\*b", false},
    {"SlashIsOrdinary", "a/b", "a*b", true},
    {"LeadingDotIsOrdinary", ".hidden", "*hidden", true},
    {"EmptyTextStar", "", "*", true},
    {"EmptyBoth", "", "", true},
    {"EmptyPattern", "x", "", false},
    {"WholeTextMustMatch", "abcd", "abc", false},
};

INSTANTIATE_TEST_SUITE_P(Misc, ShCaseMatch, ::testing::ValuesIn(kMatchCases), case_name<MatchCase>);

TEST_F(Misc, ShCaseMatchOfNullIsZero) {
    EXPECT_EQ(shcasematch(nullptr, "*"), 0);
    EXPECT_EQ(shcasematch("x", nullptr), 0);
}

// A directory of its own for the pid files of one test.
class PidFile : public mailtest::MailTest {
protected:
    void SetUp() override {
        MailTest::SetUp();
        char tmpl[] = "/tmp/test_misc_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::remove(path().c_str());
        rmdir(dir_.c_str());
        MailTest::TearDown();
    }
    std::string path() const { return dir_ + "/test.pid"; }
    void write(const std::string &content) const {
        FILE *f = std::fopen(path().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    std::string dir_;
};

// The number of a process that has ended (and been reaped).
pid_t ended_process() {
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

enum class Want { Self, Ended, Invalid };

struct PidCase {
    const char *name;
    const char *before; // content: before, the pid (none for Invalid), after
    const char *after;
    Want want;
};

class PidRead : public PidFile, public ::testing::WithParamInterface<PidCase> {};

TEST_P(PidRead, Result) {
    const PidCase &c = GetParam();
    const pid_t self = getpid();
    const pid_t ended = c.want == Want::Ended ? ended_process() : 0;
    std::string content = c.before;
    if (c.want != Want::Invalid)
        content += std::to_string(c.want == Want::Self ? self : ended);
    write(content + c.after);
    const pid_t got = pidfile_read(path().c_str());
    switch (c.want) {
    case Want::Self:
        EXPECT_EQ(got, self);
        break;
    case Want::Ended:
        EXPECT_EQ(got, 0);
        break;
    case Want::Invalid:
        EXPECT_EQ(got, -1);
        break;
    }
}

const PidCase kPidCases[] = {
    {"Running", "", "", Want::Self},
    {"RunningWithNewline", "", "\n", Want::Self},
    {"RunningWithSpacesAround", "  \t", " \r\n", Want::Self},
    {"RunningWithSecondLine", "", "\nmaild\n", Want::Self},
    {"Ended", "", "\n", Want::Ended},
    {"Empty", "", "", Want::Invalid},
    {"OnlySpaces", "  \n", "", Want::Invalid},
    {"Garbage", "maild", "", Want::Invalid},
    {"DigitsThenGarbage", "12ab", "", Want::Invalid},
    {"Zero", "0", "\n", Want::Invalid},
    {"Negative", "-5", "\n", Want::Invalid},
    {"Plus", "+5", "\n", Want::Invalid},
    {"Overflowing", "99999999999999999999", "\n", Want::Invalid},
    {"JustAbovePidRange", "2147483648", "", Want::Invalid},
};

INSTANTIATE_TEST_SUITE_P(Misc, PidRead, ::testing::ValuesIn(kPidCases), case_name<PidCase>);

// The number is read whole wherever it stands within the first 256 bytes,
// also across the pieces the file is read in, and one that runs on beyond
// them is no number: never a cut one. Padded with blanks or with leading
// zeros, with a line end after the number or none.
TEST_F(PidFile, NumberIsNeverTakenCut) {
    const std::string self = std::to_string(getpid());
    constexpr size_t kBound = 256;
    for (const char pad : {' ', '0'}) {
        for (const char *end : {"\n", ""}) {
            for (size_t n = 0; n < kBound + 8; ++n) {
                write(std::string(n, pad) + self + end);
                const pid_t want = n + self.size() <= kBound ? getpid() : -1;
                ASSERT_EQ(pidfile_read(path().c_str()), want)
                    << n << " times '" << pad << "' before the number" << (*end ? ", then a line end" : "");
            }
        }
    }
}

// The shape that a 63-byte read took as process 1: 62 blanks, then a number
// of seven digits.
TEST_F(PidFile, SevenDigitsAfterSixtyTwoBlanks) {
    write(std::string(62, ' ') + "1999999");
    const pid_t named = 1999999;
    const bool runs = kill(named, 0) == 0 || errno == EPERM;
    EXPECT_EQ(pidfile_read(path().c_str()), runs ? named : 0);
    const pid_t ended = ended_process();
    write(std::string(62, ' ') + std::to_string(ended) + "\n");
    EXPECT_EQ(pidfile_read(path().c_str()), 0);
}

TEST_F(PidFile, UnreadableOrMissingFiles) {
    EXPECT_EQ(pidfile_read(nullptr), -1);
    EXPECT_EQ(pidfile_read(path().c_str()), -1) << "missing file";
    EXPECT_EQ(pidfile_read(dir_.c_str()), -1) << "a directory";
}

// pidfile_read in a child process, so that a call that hangs fails the test
// instead of holding it: the result, or nothing when the child did not answer
// within a generous bound (no measure of speed).
std::optional<pid_t> pidfile_read_bounded(const std::string &path) {
    int answer[2];
    if (pipe(answer) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        const pid_t got = pidfile_read(path.c_str());
        _exit(write(answer[1], &got, sizeof got) == sizeof got ? 0 : 1);
    }
    close(answer[1]);
    pollfd ready = {answer[0], POLLIN, 0};
    std::optional<pid_t> result;
    pid_t got = 0;
    if (child > 0 && poll(&ready, 1, 20000) == 1 && read(answer[0], &got, sizeof got) == sizeof got)
        result = got;
    close(answer[0]);
    if (child > 0) {
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
    }
    return result;
}

// Only a regular file is read; anything else at the path gives -1 like a
// missing file, and never blocks the caller.
TEST_F(PidFile, OnlyRegularFilesAreRead) {
    ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
    EXPECT_EQ(pidfile_read_bounded(path()), std::optional<pid_t>(-1)) << "a FIFO without a writer";

    // A writer holds the FIFO open with a running process's number in it.
    const int writer = open(path().c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string self = std::to_string(getpid()) + "\n";
    ASSERT_EQ(::write(writer, self.data(), self.size()), static_cast<ssize_t>(self.size()));
    EXPECT_EQ(pidfile_read_bounded(path()), std::optional<pid_t>(-1)) << "a FIFO with a pid in it";
    close(writer);
    std::remove(path().c_str());

    EXPECT_EQ(pidfile_read_bounded("/dev/null"), std::optional<pid_t>(-1)) << "a character device";
    EXPECT_EQ(pidfile_read_bounded(dir_), std::optional<pid_t>(-1)) << "a directory";
}

TEST_F(PidFile, SymlinkToRegularFileIsRead) {
    const std::string target = dir_ + "/target.pid";
    FILE *f = std::fopen(target.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%d\n", static_cast<int>(getpid()));
    std::fclose(f);
    ASSERT_EQ(symlink(target.c_str(), path().c_str()), 0);
    EXPECT_EQ(pidfile_read(path().c_str()), getpid());
    std::remove(target.c_str());
}

TEST_F(PidFile, ProcessOfAnotherUserCounts) {
    // Process 1 runs always; unless the test runs as root, kill(1, 0) fails
    // with EPERM, which still means the process runs.
    write("1\n");
    EXPECT_EQ(pidfile_read(path().c_str()), 1);
}

// Runs last: uses up the channels of this process.
TEST_F(Misc, DebugHandlesRunOutCleanly) {
    const int kept = debug_gethandle("kept");
    ASSERT_GE(kept, 0);
    int last = kept;
    int i = 0;
    for (; i < 10000; ++i) {
        const std::string name = "channel_" + std::to_string(i) + std::string(40, 'x');
        const int h = debug_gethandle(name.c_str());
        if (h < 0)
            break;
        EXPECT_GT(h, last) << "a new name gets a new handle";
        last = h;
    }
    EXPECT_LT(i, 10000) << "channels never run out";
    EXPECT_EQ(debug_gethandle("kept"), kept) << "known names still resolve";
}

} // namespace
