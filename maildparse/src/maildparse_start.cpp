// The launcher of the mail-polling daemon: a double fork, so that the daemon
// is no child of the caller, and the caller learns only whether the launch
// got under way.
//
// Between fork and exec the children of a threaded caller may only make plain
// system calls: no allocation, no stdio, no locks. Everything below the first
// fork keeps to that.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "maildparse.h"
#include "tulcsock.h"

// The shipped library uses these paths; only a test build of this unit
// compiles in others.
#ifndef MAILD_PIDFILE
#define MAILD_PIDFILE "/var/run/maild.pid"
#endif
#ifndef MAILD_PROGRAM
#define MAILD_PROGRAM "/sbin/maild"
#endif
// Where the process's open descriptors are listed.
#ifndef MAILD_FD_DIR
#define MAILD_FD_DIR "/proc/self/fd"
#endif

namespace {

constexpr int kFailedStatus = 255; // exit status of a child that could not go on
constexpr int kFirstClosed = 3;    // 0, 1 and 2 are closed last, on their own
// Without close_range and without a descriptor list, descriptors are closed up
// to the soft descriptor limit, but never beyond this many: closing a million
// unused numbers one by one would cost seconds on the device.
constexpr long kCloseCeiling = 65536;

// close_range(3, ~0U, 0) when the kernel has it. The C library may lack a
// wrapper (small C libraries do), so the system call is made directly where
// its number is known; 0 when every descriptor from 3 up is closed.
int close_from_three() {
#if defined(SYS_close_range)
    return static_cast<int>(syscall(SYS_close_range, static_cast<unsigned>(kFirstClosed), ~0U, 0U));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// One record of the kernel's directory listing (getdents64), read in place.
struct DirentHead {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// The highest open descriptor, from the kernel's list of them (the list's own
// descriptor left out); -1 when the list cannot be read.
int highest_open_fd() {
#if defined(SYS_getdents64)
    int dir = open(MAILD_FD_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    alignas(8) char buf[2048];
    int highest = -1;
    bool complete = false;
    for (;;) {
        long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            complete = n == 0;
            break;
        }
        for (long at = 0; at < n;) {
            const auto *d = reinterpret_cast<const DirentHead *>(buf + at);
            const char *name = buf + at + offsetof(DirentHead, name);
            at += d->reclen;
            if (*name < '0' || *name > '9')
                continue; // "." and ".."
            int fd = 0;
            for (; *name >= '0' && *name <= '9' && fd <= 99999999; ++name)
                fd = fd * 10 + (*name - '0');
            if (fd != dir && fd > highest)
                highest = fd;
        }
    }
    close(dir);
    return complete ? highest : -1;
#else
    return -1;
#endif
}

// Closes every descriptor from 3 up to the process's real limit, then 0, 1
// and 2; errors are ignored.
void close_descriptors() {
    if (close_from_three() != 0) {
        long bound = highest_open_fd();
        if (bound >= 0) {
            ++bound; // one past the highest open descriptor
        } else {
            rlimit limit = {};
            bound = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                            limit.rlim_cur < static_cast<rlim_t>(kCloseCeiling)
                        ? static_cast<long>(limit.rlim_cur)
                        : kCloseCeiling;
        }
        for (long fd = kFirstClosed; fd < bound; ++fd)
            close(static_cast<int>(fd));
    }
    for (int fd = 0; fd < kFirstClosed; ++fd)
        close(fd);
}

// The daemon's standard streams: /dev/null, so that the first files it opens
// cannot land on descriptors 0, 1 and 2.
void open_standard_streams() {
    for (int target = 0; target <= 2; ++target) {
        int fd = open("/dev/null", O_RDWR);
        if (fd >= 0 && fd != target) {
            dup2(fd, target);
            close(fd);
        }
    }
}

// The grandchild: becomes the daemon. It starts with no signal blocked, so
// that a caller which blocks signals (to take them on one thread) does not
// hand a daemon that SIGTERM cannot stop. Dispositions stay as exec leaves
// them: handlers reset, ignored signals (SIGPIPE, say) still ignored.
[[noreturn]] void become_daemon(int debug) {
    open_standard_streams();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (debug)
        execl(MAILD_PROGRAM, "maild", "-m", "-Derror", "-Dinfo", "-Dpop3lib", static_cast<char *>(nullptr));
    else
        execl(MAILD_PROGRAM, "maild", static_cast<char *>(nullptr));
    _exit(kFailedStatus);
}

// The intermediate process: closes every descriptor, forks the daemon and
// ends at once. It leaves the session and process group alone: the daemon
// stays in the caller's, so that whoever stops the caller's group (a
// supervisor, a terminal's job control) stops the daemon with it. _exit, not
// exit: a copy of the caller must neither run the caller's exit handlers nor
// flush its buffers.
[[noreturn]] void run_intermediate(int debug) {
    close_descriptors();
    pid_t pid = fork();
    if (pid < 0)
        _exit(kFailedStatus);
    if (pid == 0)
        become_daemon(debug);
    _exit(0);
}

// 0 when the intermediate process exited with status 0, or was collected
// elsewhere (a caller that ignores SIGCHLD); -1 otherwise. A wait cut short
// by a signal handler of the caller is repeated: giving up there would report
// a failure for a launch under way and leave the child a zombie.
int wait_for(pid_t child) {
    int status = 0;
    pid_t got;
    do
        got = waitpid(child, &status, 0);
    while (got < 0 && errno == EINTR);
    if (got == child)
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
    if (got < 0 && errno == ECHILD)
        return 0;
    return -1;
}

} // namespace

extern "C" int maild_start(int debug) {
    if (pidfile_read(MAILD_PIDFILE) > 0)
        return 1;
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
        run_intermediate(debug);
    return wait_for(child);
}
