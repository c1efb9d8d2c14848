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

// The number that the pid file's text starts with (white space around it
// allowed, nothing else before the first white space after it), or -1 when
// the text holds no number from 1 to the largest pid_t.
pid_t parse_pid(const char *text) {
    while (is_blank(*text))
        ++text;
    if (!is_digit(*text))
        return -1;
    // Checked before it grows: long may be as narrow as int on the device.
    int value = 0;
    for (; is_digit(*text); ++text) {
        const int digit = *text - '0';
        if (value > (INT_MAX - digit) / 10)
            return -1;
        value = value * 10 + digit;
    }
    if (*text && !is_blank(*text))
        return -1;
    return value > 0 ? static_cast<pid_t>(value) : -1;
}

// Reads up to size - 1 bytes of the regular file into buf (terminated); the
// number of bytes read, or -1 when the file cannot be opened or read or is no
// regular file. The open does not block: a FIFO at the path (with no writer)
// would otherwise hold the caller forever.
ssize_t read_small_file(const char *path, char *buf, size_t size) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    size_t got = 0;
    while (got < size - 1) {
        ssize_t n = read(fd, buf + got, size - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    buf[got] = '\0';
    return static_cast<ssize_t>(got);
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
    char buf[64];
    if (read_small_file(path, buf, sizeof buf) <= 0)
        return -1;
    // A NUL inside the text ends it early; what follows is not looked at.
    const pid_t pid = parse_pid(buf);
    if (pid <= 0)
        return -1;
    if (kill(pid, 0) == 0 || errno == EPERM)
        return pid;
    return 0;
}

} // extern "C"
