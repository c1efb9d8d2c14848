// The launcher of the mail-polling daemon: a double fork, so that the daemon
// is no child of the caller, and the caller learns only whether the launch
// got under way.
#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "maildparse.h"
#include "tulcsock.h"

// The shipped library uses these two paths; only a test build of this unit
// compiles in others.
#ifndef MAILD_PIDFILE
#define MAILD_PIDFILE "/var/run/maild.pid"
#endif
#ifndef MAILD_PROGRAM
#define MAILD_PROGRAM "/sbin/maild"
#endif

namespace {

constexpr int kCloseBound = 1024;  // fixed, whatever the descriptor limit
constexpr int kFailedStatus = 255; // exit status of a child that could not go on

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

[[noreturn]] void become_daemon(int debug) {
    open_standard_streams();
    if (debug)
        execl(MAILD_PROGRAM, "maild", "-m", "-Derror", "-Dinfo", "-Dpop3lib", static_cast<char *>(nullptr));
    else
        execl(MAILD_PROGRAM, "maild", static_cast<char *>(nullptr));
    _exit(kFailedStatus);
}

// The intermediate process: closes every descriptor (3 to 1023, then 0, 1
// and 2), forks the daemon and ends at once. _exit, not exit: a copy of the
// caller must neither run the caller's exit handlers nor flush its buffers.
[[noreturn]] void run_intermediate(int debug) {
    for (int fd = 3; fd < kCloseBound; ++fd)
        close(fd);
    for (int fd = 0; fd <= 2; ++fd)
        close(fd);
    pid_t pid = fork();
    if (pid < 0)
        _exit(kFailedStatus);
    if (pid == 0)
        become_daemon(debug);
    _exit(0);
}

// 0 when the intermediate process exited with status 0, or was collected
// elsewhere (a caller that ignores SIGCHLD); -1 otherwise.
int wait_for(pid_t child) {
    int status = 0;
    pid_t got = waitpid(child, &status, 0);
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
