/* The daemon launcher on the C library it meets, from plain C: maild_start
 * against a fake daemon (a shell script that records how it was started),
 * with the launcher unit compiled for paths in the build tree.
 *
 * Usage: libc_launcher <case>   (cases: see the table at the end)
 * FAKE_MAILD_DIR and FAKE_MAILD_SCRIPT come from the build. The fork wrapper
 * (linked with --wrap=fork) counts the launcher's forks and fails one on
 * request. Exit status 0 when every check holds. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "c_check.h"
#include "maildparse.h"
#include "tulcsock.h"

/* ------------------------------------------------------------ fork wrapper */

pid_t __real_fork(void);
pid_t __wrap_fork(void);

static int fork_calls;     /* forks of this process */
static int fail_fork_call; /* the call that fails, 0 for none */

pid_t __wrap_fork(void) {
    if (++fork_calls == fail_fork_call) {
        errno = EAGAIN;
        return -1;
    }
    return __real_fork();
}

/* -------------------------------------------------------------- fixture */

static const char dir[] = FAKE_MAILD_DIR;
static char record_path[sizeof FAKE_MAILD_DIR + 16];
static char pid_path[sizeof FAKE_MAILD_DIR + 16];
static char record[8192];

static void clean(void) {
    static const char *const names[] = {"record", "starts", "maild.pid", "exec"};
    char path[sizeof FAKE_MAILD_DIR + 16];
    size_t i;
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        snprintf(path, sizeof path, "%s/%s", dir, names[i]);
        unlink(path);
    }
}

/* Copies the fake daemon's script to <dir>/maild, the program the launcher runs. */
static int install_daemon(void) {
    char path[sizeof FAKE_MAILD_DIR + 16], buffer[4096];
    FILE *in = fopen(FAKE_MAILD_SCRIPT, "rb"), *out;
    size_t n;
    snprintf(path, sizeof path, "%s/maild", dir);
    out = fopen(path, "wb");
    if (!in || !out) {
        fprintf(stderr, "cannot copy %s to %s\n", FAKE_MAILD_SCRIPT, path);
        return -1;
    }
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
        fwrite(buffer, 1, n, out);
    fclose(in);
    fclose(out);
    return chmod(path, 0755);
}

static void write_pid_file(pid_t pid) {
    FILE *f = fopen(pid_path, "w");
    CHECK(f != NULL);
    if (f) {
        fprintf(f, "%d\n", (int)pid);
        fclose(f);
    }
}

static pid_t ended_pid(void) {
    int status;
    pid_t pid = __real_fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, &status, 0);
    return pid;
}

/* The fake daemon's record once it is there (it appears whole); 0 after a
 * generous bound, which is no measure of speed. */
static int await_record(void) {
    int i;
    for (i = 0; i < 3000; ++i) {
        FILE *f = fopen(record_path, "r");
        if (f) {
            size_t n = fread(record, 1, sizeof record - 1, f);
            record[n] = '\0';
            fclose(f);
            return 1;
        }
        {
            struct timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, NULL);
        }
    }
    fprintf(stderr, "%s did not appear\n", record_path);
    ++failures;
    return 0;
}

/* The value of the first record line "<key> <value>", or "" when none. */
static const char *value(const char *key) {
    static char out[256];
    size_t len = strlen(key);
    const char *line = record;
    out[0] = '\0';
    while (*line) {
        const char *end = strchr(line, '\n');
        size_t n = end ? (size_t)(end - line) : strlen(line);
        if (n > len && strncmp(line, key, len) == 0 && line[len] == ' ') {
            n -= len + 1;
            if (n >= sizeof out)
                n = sizeof out - 1;
            memcpy(out, line + len + 1, n);
            out[n] = '\0';
            return out;
        }
        line += n + (end ? 1 : 0);
    }
    return out;
}

/* The record's arguments, joined by single spaces. */
static const char *arguments(void) {
    static char out[256];
    const char *line = record;
    out[0] = '\0';
    while ((line = strstr(line, "\narg ")) != NULL) {
        const char *end = strchr(line + 5, '\n');
        size_t n = end ? (size_t)(end - line - 5) : strlen(line + 5);
        if (out[0])
            strncat(out, " ", sizeof out - strlen(out) - 1);
        strncat(out, line + 5, n < sizeof out - strlen(out) - 1 ? n : sizeof out - strlen(out) - 1);
        line += 5;
    }
    return out;
}

/* 1 when a record line says descriptor `fd` is open, or that some descriptor
 * leads to `target`. */
static int has_descriptor(int fd, const char *target) {
    char key[32];
    const char *line = record;
    size_t tlen = strlen(target);
    snprintf(key, sizeof key, "fd %d ", fd);
    while (*line) {
        const char *end = strchr(line, '\n');
        size_t n = end ? (size_t)(end - line) : strlen(line);
        if (strncmp(line, key, strlen(key)) == 0)
            return 1;
        if (strncmp(line, "fd ", 3) == 0 && n > tlen && line[n - tlen - 1] == ' ' &&
            strncmp(line + n - tlen, target, tlen) == 0)
            return 1;
        line += n + (end ? 1 : 0);
    }
    return 0;
}

/* 1 when the caller has no child left to collect. */
static int no_children(void) {
    int status;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

/* ---------------------------------------------------------------- cases */

/* No pid file: launched (0), with no arguments; the daemon is no child of
 * the caller. */
static void launch_plain(void) {
    CHECK(maild_start(0) == 0);
    CHECK(fork_calls == 1);
    CHECK(no_children());
    if (await_record()) {
        CHECK(strcmp(value("argc"), "0") == 0);
        CHECK(atoi(value("ppid")) != getpid());
        CHECK(has_descriptor(0, "/dev/null") && has_descriptor(1, "/dev/null"));
    }
}

/* A pid file of a process that has ended: launched with the debug options. */
static void launch_debug_stale_pid(void) {
    write_pid_file(ended_pid());
    CHECK(maild_start(1) == 0);
    if (await_record()) {
        CHECK(strcmp(value("argc"), "4") == 0);
        CHECK(strcmp(arguments(), "-m -Derror -Dinfo -Dpop3lib") == 0);
    }
    CHECK(access(pid_path, F_OK) == 0); /* the launcher only reads the pid file */
}

/* A pid file of a running process (this one): 1, and no fork at all. */
static void running(void) {
    write_pid_file(getpid());
    CHECK(maild_start(0) == 1);
    CHECK(fork_calls == 0);
    CHECK(access(record_path, F_OK) != 0);
}

/* The caller's fork fails: -1. */
static void first_fork_fails(void) {
    fail_fork_call = 1;
    CHECK(maild_start(0) == -1);
    CHECK(no_children());
}

/* The intermediate process cannot fork the daemon: -1, and no daemon. */
static void second_fork_fails(void) {
    fail_fork_call = 2;
    CHECK(maild_start(0) == -1);
    CHECK(no_children());
    CHECK(access(record_path, F_OK) != 0);
}

/* The daemon stays in the caller's session and process group: the launcher
 * leaves both as the caller has them. */
static void caller_session(void) {
    CHECK(maild_start(0) == 0);
    if (await_record()) {
        char sid[32], pgrp[32];
        snprintf(sid, sizeof sid, "%s", value("sid"));
        snprintf(pgrp, sizeof pgrp, "%s", value("pgrp"));
        CHECK(sid[0] && pgrp[0]);
        CHECK(atoi(sid) == (int)getsid(0));
        CHECK(atoi(pgrp) == (int)getpgrp());
    }
}

/* A caller that blocks signals: the daemon starts with none blocked. */
static void empty_signal_mask(void) {
    sigset_t blocked, saved;
    int result;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    CHECK(sigprocmask(SIG_BLOCK, &blocked, &saved) == 0);
    result = maild_start(0);
    sigprocmask(SIG_SETMASK, &saved, NULL);
    CHECK(result == 0);
    if (await_record())
        CHECK(strcmp(value("SigBlk"), "0000000000000000") == 0);
}

/* A descriptor of the caller, however high, does not reach the daemon. */
static void high_descriptor(void) {
    struct rlimit limit;
    int marker = open(dir, O_RDONLY), high = 200, top = -1;
    CHECK(marker >= 3);
    CHECK(dup2(marker, high) == high);
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 201 &&
        limit.rlim_cur <= 1048576) {
        top = (int)limit.rlim_cur - 1;
        if (dup2(marker, top) != top)
            top = -1;
    }
    CHECK(maild_start(0) == 0);
    close(marker);
    close(high);
    if (top >= 0)
        close(top);
    if (await_record()) {
        CHECK(!has_descriptor(high, dir));
        if (top >= 0)
            CHECK(!has_descriptor(top, dir));
    }
}

struct launcher_case {
    const char *name;
    void (*run)(void);
};

static const struct launcher_case cases[] = {
    {"launch_plain", launch_plain},         {"launch_debug_stale_pid", launch_debug_stale_pid},
    {"running", running},                   {"first_fork_fails", first_fork_fails},
    {"second_fork_fails", second_fork_fails},
    {"caller_session", caller_session},           {"empty_signal_mask", empty_signal_mask},
    {"high_descriptor", high_descriptor},
};

int main(int argc, char **argv) {
    size_t i;
    long blocks;
    if (argc != 2) {
        fprintf(stderr, "usage: %s <case>\n", argv[0]);
        return 2;
    }
    snprintf(record_path, sizeof record_path, "%s/record", dir);
    snprintf(pid_path, sizeof pid_path, "%s/maild.pid", dir);
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (strcmp(argv[1], cases[i].name) != 0)
            continue;
        clean();
        if (install_daemon() != 0)
            return 1;
        blocks = slab_debug_live_blocks(NULL);
        cases[i].run();
        CHECK(slab_debug_live_blocks(NULL) == blocks);
        clean();
        if (failures)
            fprintf(stderr, "%s: %d checks failed\n", argv[1], failures);
        else
            printf("%s: all checks passed\n", argv[1]);
        return failures ? 1 : 0;
    }
    fprintf(stderr, "no case %s\n", argv[1]);
    return 2;
}
