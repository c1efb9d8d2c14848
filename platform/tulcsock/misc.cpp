// Debug handles, case-insensitive shell patterns and pid files.

#include "tulcsock.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Debug channel names are kept in a fixed pool, not in the debug allocator:
// a handle lives as long as the process, and must not show in the account of
// live blocks that tests compare.
constexpr int kMaxChannels = 64;
constexpr size_t kNamePool = 4096;

struct Channels {
    const char *names[kMaxChannels];
    int count;
    char pool[kNamePool];
    size_t used;
};

constinit Channels g_channels = {};

int find_channel(const char *name) {
    for (int i = 0; i < g_channels.count; ++i)
        if (strcmp(g_channels.names[i], name) == 0)
            return i;
    return -1;
}

int add_channel(const char *name) {
    const size_t n = strlen(name) + 1;
    if (g_channels.count == kMaxChannels || n > kNamePool - g_channels.used)
        return -1;
    char *copy = g_channels.pool + g_channels.used;
    memcpy(copy, name, n);
    g_channels.used += n;
    g_channels.names[g_channels.count] = copy;
    return g_channels.count++;
}

constexpr bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number of a pid file must end within its first bytes: a file of
// blanks or digits running on beyond them names no process. No real pid file
// comes near it; a hostile one is not read further.
constexpr size_t kPidTextBound = 256;

// Opens the regular file at path for reading, or gives -1 when it cannot be
// opened or is no regular file. The open does not block: a FIFO at the path
// (with no writer) would otherwise hold the caller forever.
int open_regular_file(const char *path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The number that the file's text starts with (white space before it
// allowed; after it white space, a NUL or the end of the file, then
// anything), or -1 when the text holds no number from 1 to the largest
// pid_t, or when the number does not end within kPidTextBound bytes. Read in
// pieces until the number ends, so that a number is never taken cut.
pid_t read_pid(int fd) {
    char piece[64];
    size_t seen = 0; // bytes of the file looked at before piece
    int value = 0;
    bool in_number = false;
    for (;;) {
        // Up to one byte beyond the bound, to see whether the number ends there.
        const size_t want = kPidTextBound + 1 - seen;
        if (want == 0)
            return -1;
        const ssize_t n = read(fd, piece, want < sizeof piece ? want : sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return in_number && value > 0 ? static_cast<pid_t>(value) : -1;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = piece[i];
            if (is_digit(c)) {
                // Checked before it grows, in the width of pid_t.
                const int digit = c - '0';
                if (seen + static_cast<size_t>(i) == kPidTextBound || value > (INT_MAX - digit) / 10)
                    return -1;
                value = value * 10 + digit;
                in_number = true;
            } else if (in_number) {
                return (is_blank(c) || c == '\0') && value > 0 ? static_cast<pid_t>(value) : -1;
            } else if (!is_blank(c)) {
                return -1;
            }
        }
        seen += static_cast<size_t>(n);
    }
}

} // namespace

extern "C" {

int debug_gethandle(const char *name) {
    if (!name)
        return -1;
    int handle = find_channel(name);
    return handle >= 0 ? handle : add_channel(name);
}

int shcasematch(const char *text, const char *pattern) {
    if (!text || !pattern)
        return 0;
    return fnmatch(pattern, text, FNM_CASEFOLD) == 0 ? 1 : 0;
}

pid_t pidfile_read(const char *path) {
    if (!path)
        return -1;
    const int fd = open_regular_file(path);
    if (fd < 0)
        return -1;
    const pid_t pid = read_pid(fd);
    close(fd);
    if (pid <= 0)
        return -1;
    if (kill(pid, 0) == 0 || errno == EPERM)
        return pid;
    return 0;
}

} // extern "C"
