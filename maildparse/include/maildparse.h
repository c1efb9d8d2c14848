/*
 * maildparse.h - the client side of the mail-polling daemon (libmaildparse.so.1).
 *
 * maild_start() launches the daemon when none runs. The daemon's two replies,
 * "overview" and "body", which the caller obtains by its own means, are turned
 * into a polled account record by maild_parse_overview() and maild_parse_body().
 *
 * Memory: the record's storage belongs to the caller. Every string of a record
 * and of its mail entries, and every entry block, comes from the platform's
 * debug allocator (tulcsock.h) under the name "maildparse". A parser stores
 * them into the record; from then on they belong to the record until
 * maild_free_polled_acc_content() releases them. An entry owns its three
 * strings; a list owns its entries. Texts are stored exactly as the reply
 * carried them (no unescaping, no trimming, no change of character set).
 *
 * The parsers never write into the reply text, not even for the time of the
 * call; it is read as a NUL-terminated text and left byte for byte unchanged.
 *
 * Threads: the library keeps no state and takes no locks; a record, its list
 * and a reply belong to one thread for the time of a call.
 */
#ifndef MAILDPARSE_H
#define MAILDPARSE_H

#include <stdint.h>
#include <time.h>

#include "mail_time_bits.h" /* stops a caller whose time_t width differs */

#ifdef __cplusplus
extern "C" {
#endif

/* Everything declared here is exported; the rest of the library stays hidden. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* Codes of a mail entry's state text. */
#define MAILD_STATE_OTHER 0     /* any text but the two below, "" included */
#define MAILD_STATE_READ 1      /* "read" */
#define MAILD_STATE_INVISIBLE 2 /* "invisible" */

/* Codes of a mail entry's attachment text. */
#define MAILD_ATTACH_NONE 0       /* any text but the two below */
#define MAILD_ATTACH_MOSTLIKELY 1 /* "mostlikely" */
#define MAILD_ATTACH_YES 2        /* "yes" */

/* The port a parser stores when it clears a record. */
#define MAILD_DEFAULT_PORT 110

/* One mail of an account's overview. Allocated by maild_parse_overview(); the
 * entry owns uid, from and subject (never null in a list the parser built,
 * possibly empty). */
typedef struct maild_mail {
    char *uid;               /* the mail's uid: the key of search and removal */
    char *from;              /* sender text as sent */
    char *subject;           /* subject text as sent */
    int32_t date;            /* seconds in the device epoch, see maild_time_to_time_t() */
    int32_t state;           /* MAILD_STATE_* */
    int32_t attach;          /* MAILD_ATTACH_* */
    struct maild_mail *next; /* the next entry, null at the end */
} maild_mail_t;

/* What the last reply said about one account. The storage is the caller's;
 * the strings and the list it points to are owned by the record. A parser
 * clears it first (every field 0 or null, port 110) without releasing what it
 * held: release the contents with maild_free_polled_acc_content() before
 * handing a filled record to a parser again. */
typedef struct maild_polled_acc {
    char *server;            /* host name after "server:", or null */
    uint16_t port;           /* low 16 bits of the number after "port:"; 110 until set */
    char *user;              /* user name after "user:", or null */
    int32_t number;          /* "number:" of an overview reply */
    int32_t number_new;      /* "number_new:" */
    int32_t number_marked;   /* "number_marked:" */
    maild_mail_t *mail_list; /* first mail entry, null for an empty list */
    int32_t error_code;      /* three-digit code of an ERROR reply, 0 otherwise */
    char *body_uid;          /* uid of the mail a body reply carried, or null */
    char *text;              /* message of an ERROR reply, or the body text; or null */
} maild_polled_acc_t;

/* The first entry from `first` on whose uid equals `uid` byte for byte, or
 * null (also for a null argument). */
maild_mail_t *maild_overview_find(maild_mail_t *first, const char *uid);

/* Unlinks the first entry of the list at *head whose uid equals `uid` and
 * releases it with its strings: 1. 0 when none matches (nothing changes) or an
 * argument is null. */
int maild_overview_remove(maild_mail_t **head, const char *uid);

/* Releases every entry of the list at *head with its strings and sets *head to
 * null. A null head address does nothing. */
void maild_overview_remove_all(maild_mail_t **head);

/* Releases server, user, text and body_uid (each when set) and the whole mail
 * list, and sets all five to null, so that releasing the same record twice is
 * harmless. The record itself is not released. A null record does nothing. */
void maild_free_polled_acc_content(maild_polled_acc_t *record);

/* Parses one overview reply into the record, which is cleared first.
 * 1: understood. An ERROR reply then has error_code and text set (the message
 * of the reply), an OK reply leaves them 0 and null and fills server, port,
 * user, the three counts and the mail list in reply order (a mail whose entry
 * block could not be allocated is left out). 0: not understood; the record
 * keeps what was read before the fault (an ERROR reply's code and message, the
 * server field's values, the counts before a missing one), and the mail list
 * is empty. A null reply gives 0 with the record cleared; a null record, 0.
 * Whatever the result, release the contents with
 * maild_free_polled_acc_content(). */
int maild_parse_overview(const char *reply, maild_polled_acc_t *record);

/* Parses one body reply into the record, which is cleared first.
 * 1: a complete OK reply; server, port, user, body_uid and text (the body as
 * sent) are set. 0 in every other case; after an ERROR reply error_code is set
 * and, when the reply is at least 15 bytes long, text holds everything from
 * byte 15 on (shorter replies leave text null). A null reply gives 0 with the
 * record cleared; a null record gives 0. */
int maild_parse_body(const char *reply, maild_polled_acc_t *record);

/* Starts "/sbin/maild" through a double fork unless "/var/run/maild.pid" names
 * a running process. A non-zero `debug` adds the arguments "-m", "-Derror",
 * "-Dinfo" and "-Dpop3lib". 1: a daemon runs, nothing was started. 0: the
 * launch got under way (whether the program could be started is not known).
 * -1: a fork failed, the intermediate process did not exit with status 0, or
 * the wait for it failed other than by ECHILD (a caller ignoring SIGCHLD).
 *
 * What the launcher changes for the daemon: it is no child of the caller
 * (its parent, the intermediate process, has ended). Descriptors 0, 1 and 2
 * are open on /dev/null; every other descriptor is closed, however high
 * (close_range where the kernel has it, else up to the highest one listed in
 * /proc/self/fd, else up to the soft RLIMIT_NOFILE but not beyond 65536). No
 * signal is blocked; handlers fall back to the default as exec makes them.
 *
 * What it leaves as the caller has it: the session, the process group and the
 * controlling terminal (a signal to the caller's group, such as a supervisor
 * stopping it or a terminal's hang-up, reaches the daemon too; a caller that
 * wants the daemon apart starts it from a process of its own that has called
 * setsid), ignored signals (SIGPIPE, say, stays ignored), the working
 * directory, the file-creation mask, the environment and the user.
 *
 * For the caller: a signal handler without SA_RESTART does not make the call
 * fail, and no call leaves a child to collect. The pid file is only read; a
 * FIFO or other non-regular file there counts as no pid file. Between fork
 * and exec the children make only plain system calls, so a threaded caller
 * may call this. Not guarded: two callers at once may both find no daemon and
 * start two (make the calls one after the other), and a pid file naming any
 * running process (pid 1, the caller itself) counts as a running daemon. */
int maild_start(int debug);

/* A daemon time (seconds since 2006-01-01 00:00:00 UTC) as the platform's time:
 * t + 1136073600 in the width of time_t. The value is read as unsigned, except
 * that bit patterns from 0xC0000000 up are read as negative (times before the
 * epoch). Where time_t is 32-bit the sum wraps as 32-bit arithmetic does. */
time_t maild_time_to_time_t(int32_t t);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* MAILDPARSE_H */
