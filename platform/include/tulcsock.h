/*
 * tulcsock.h - the device's utility library as the mail libraries use it.
 *
 * This is our own declaration of the calls we need from the platform's utility
 * library, together with a small stand-in implementation (libtulcsock.so.2) so
 * that the libraries build, run and are tested off the device.
 *
 * Memory: every block handed out by the slab_* calls and by the string-list,
 * character-buffer and address-list calls comes from one debug allocator. It
 * keeps an account of the live blocks and bytes, in total and per source-file
 * name, and releases go through slab_cbcontext_free. Releasing a null pointer
 * does nothing; releasing a block twice, or a pointer the allocator never gave
 * out, aborts the process with a message naming the releasing file and line.
 *
 * Nothing here is thread-safe; the device's mail programs are single-threaded.
 * The header compiles as C99 and as C++.
 */
#ifndef TULCSOCK_H
#define TULCSOCK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Everything declared here is exported; the rest of the library stays hidden. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* ---------------------------------------------------------------- allocator */

/* A block of `size` bytes (contents undefined), or null. `file` is the name of
 * the allocating unit (a string that lives as long as the process, normally a
 * literal) and `line` the allocating line; both are kept with the block. */
void *slab_dmalloc(size_t size, const char *file, int line);
/* A zero-filled block of count * size bytes, or null (also on overflow). */
void *slab_dcalloc(size_t count, size_t size, const char *file, int line);
/* The block moved to `size` bytes with its old contents, or null with the old
 * block still valid. A null block allocates afresh. The block is then
 * accounted to `file`. */
void *slab_drealloc(void *block, size_t size, const char *file, int line);
/* A fresh copy of `text`, or null (also for a null text). */
char *slab_dstrdup(const char *text, const char *file, int line);
/* A fresh copy of the first `n` characters of `text` (fewer when its NUL comes
 * first), always terminated; or null (also for a null text). */
char *slab_dstrndup(const char *text, size_t n, const char *file, int line);
/* Releases a block of this allocator; null does nothing. */
void slab_cbcontext_free(void *block, const char *file, int line);

/* Test hooks of the stand-in (not part of the device's library). */

/* Live blocks and bytes, of every file (file null) or of one file name. */
long slab_debug_live_blocks(const char *file);
long slab_debug_live_bytes(const char *file);
/* The largest number of live bytes seen since the last reset of the peak. */
long slab_debug_peak_bytes(void);
void slab_debug_reset_peak(void);
/* Makes the nth allocation from now fail (n = 1: the next one); with
 * `persistent` set, that one and every later one fail. n <= 0 disarms. Every
 * allocating call counts: malloc, calloc, realloc, strdup, strndup. */
void slab_debug_fail_at(long n, int persistent);
/* Disarms the fault plan; returns the number of allocations it made fail. */
long slab_debug_fail_disarm(void);
/* Allocations made since the process started (failed ones included). */
long slab_debug_allocations(void);

/* ------------------------------------------------------------- string lists */

/* A singly linked list of texts; each node owns its text. The empty list is a
 * null head. Nodes and texts are separate blocks (file "stringlist"), so a
 * caller may replace a node's text by another block of the allocator. */
typedef struct stringlist {
    struct stringlist *next;
    char *text;
} stringlist_t;

/* Appends a copy of `text` at the tail of *list (walking the list to find
 * it). Returns the new number of nodes (1 or more), or -1 when memory runs out
 * or `list` or `text` is null; the list is then unchanged. */
int stringlist_append_string(stringlist_t **list, const char *text);
/* The pieces of `text` between the occurrences of the first character of
 * `separator` ("a,,b" gives "a", "", "b"; "" gives one empty piece; a null or
 * empty separator gives the whole text as one piece), or null for a null text
 * or when memory runs out. */
stringlist_t *stringlist_split(const char *text, const char *separator);
/* A fresh string of all texts joined with `separator` between them (null
 * separator: none), or null for an empty list or when memory runs out. The
 * caller releases it with slab_cbcontext_free. */
char *stringlist_join(const stringlist_t *list, const char *separator);
/* A deep copy, or null for an empty list or when memory runs out. */
stringlist_t *stringlist_copy(const stringlist_t *list);
/* `text` cut into lines of at most `width` characters (width 1 or more): a
 * rest of `width` characters or fewer is the last line; any other line ends
 * after the last space or tab among its first `width` characters, or, when
 * they hold none, after exactly `width` characters. Every character is kept,
 * so joining the lines with "" gives `text` back; the empty text gives one
 * empty line. Linear in the length of the text. Null for a null text, a width
 * below 1, or when memory runs out. */
stringlist_t *stringlist_fmt_keep_spaces(const char *text, int width);
/* Releases every node and text and sets *list to null; null does nothing. */
void stringlist_free(stringlist_t **list);

/* -------------------------------------------------------- character buffers */

typedef struct cbuf cbuf_t;

/* A growable character buffer (blocks of file "cbuf"). `storage` must be null
 * (the buffer owns its memory); `limit` is the largest number of characters
 * it may hold, -1 for no limit; `chunk` is the initial capacity in bytes (0
 * takes a default); `flags` must be 0. Null on bad arguments (a storage, a
 * flag, a limit below -1) or when memory runs out. */
cbuf_t *cbuf_alloc(void *storage, long limit, size_t chunk, unsigned flags);
/* Names the buffer with a copy of `name` (for debugging; null removes the
 * name); returns 0, or -1 for a null buffer or when memory runs out (the old
 * name then stays). */
int cbuf_describe(cbuf_t *buffer, const char *name);
/* Appends formatted text. Returns the number of characters produced, or -1
 * for a null buffer or format, when the buffer is closed, the limit would be
 * passed, the format fails, or memory runs out (the contents are then as
 * before the call). */
int cbuf_printf(cbuf_t *buffer, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* Closes the buffer for writing; its text stays readable. Returns 0, or -1
 * for a null buffer. */
int cbuf_close(cbuf_t *buffer);
/* Releases the buffer and its text; null does nothing. */
void cbuf_free(cbuf_t *buffer);
/* The text written so far (always NUL-terminated) and its length; "" and 0
 * for a null buffer. */
const char *cbuf_data(const cbuf_t *buffer);
size_t cbuf_length(const cbuf_t *buffer);

/* ----------------------------------------------------------- mail addresses */

/* One parsed mailbox of an RFC 5322 address list. Every node starts with its
 * next pointer. Texts are owned by the node (blocks of file "mailaddr"),
 * except the group name, which the consecutive mailboxes of one group share:
 * release a list only as a whole, with mailaddr_free. Absent parts are null;
 * `local` and `addr_spec` are always there. */
typedef struct mailaddr {
    struct mailaddr *next;
    char *display;   /* display name, unquoted, or null */
    char *local;     /* local part, as written (quotes and comments removed) */
    char *domain;    /* domain (a literal keeps its brackets), or null for a
                      * bare local part */
    char *addr_spec; /* "local@domain", or the local part alone */
    char *group;     /* name of the group the mailbox stands in, or null */
} mailaddr_t;

/* The mailboxes of an address list, in order: display names, angle
 * addresses, quoted strings (quoted pairs resolved, folding line breaks
 * removed), comments (nested; they separate words and are otherwise
 * ignored), domain literals, groups ("name: a@b, c@d;", whose mailboxes carry
 * the name; an empty group gives none). Tolerated: routes ("<@x,@y:a@b>",
 * dropped), a missing comma between addresses, bare local parts ("root"),
 * words before an address without angle brackets ("Name a@b": they become the
 * display name), and quotes, comments, literals and angle brackets left open
 * (they end with the text). Never reads past the text; linear in its length.
 * Null for a null text, a text holding no address, or when memory runs out. */
mailaddr_t *mailaddr_parse(const char *text);
/* Compares the first mailbox of `address` with every mailbox of `list`: 2
 * when an address "local@domain" is equal (ASCII letter case ignored), 1 when none
 * is equal but a local part is (letter case ignored), 0 otherwise, also for a
 * null argument. */
int mailaddr_match(const mailaddr_t *address, const mailaddr_t *list);
/* Releases the whole list and sets *list to null; null does nothing. */
void mailaddr_free(mailaddr_t **list);

/* ------------------------------------------------------------------- others */

/* A handle (0 or more) for the debug channel `name`; the same name gives the
 * same handle. -1 for a null name or when no more channels can be had (64
 * names, 4 KiB of names in all). Takes nothing from the debug allocator. */
int debug_gethandle(const char *name);

/* 1 when the whole `text` matches the shell-style pattern (*, ?, [...], and \
 * quoting; '/' and a leading '.' are ordinary characters), letter case
 * ignored: the C library's fnmatch with FNM_CASEFOLD. 0 otherwise, also for a
 * null argument. */
int shcasematch(const char *text, const char *pattern);

/* The process number in the pid file at `path` when that process runs (kill
 * with signal 0 succeeds or is refused for permission); 0 for a process that
 * no longer runs, -1 for a null path, a missing, empty or unreadable file,
 * one that is no regular file (a FIFO, a device: never waited for), or one
 * that does not start with a number from 1 to the largest pid_t (white space
 * may come before it; after it white space, a NUL or the end of the file,
 * then anything). The number must end within the first 256 bytes of the
 * file: the file is read until it ends, never taken cut short. */
pid_t pidfile_read(const char *path);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* TULCSOCK_H */
