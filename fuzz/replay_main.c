/* Replays inputs through a fuzz target's entry point without libFuzzer: each
 * file named, and each file in each folder named (in name order), is read
 * whole and handed to LLVMFuzzerTestOneInput once. The target's own checks
 * abort on a broken invariant or a wrong allocator account, which fails the
 * run.
 *
 * Usage: replay_<target> [--dump FILE] <file or folder>...
 * With --dump, FILE receives the canonical dump of what the target computed
 * (replay_dump.h): for each input a line "=== <path>" (the path as named on
 * the command line, or <folder>/<name>), then the target's "key value" lines.
 * Values are written so that the dump is plain printable ASCII whatever the
 * bytes: a text in double quotes, where every byte outside 0x20-0x7E, and
 * the characters " \ ; [ and ], become \xHH (two lower-case hex digits); a
 * null text as null; a number in decimal. One line per value, no blank line.
 *
 * Prints the number of inputs replayed; fails when there was none, so that a
 * missing corpus cannot pass. Plain C: it runs where there is no C++ runtime. */
#define _POSIX_C_SOURCE 200809L
/* 64-bit file offsets and inode numbers: on a 32-bit C library without them,
 * stat and readdir fail on the large inode numbers of some file systems. */
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "replay_dump.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static long replayed;
static FILE *dump; /* null unless --dump */

/* --------------------------------------------------------------- the dump */

static void dump_escaped(const char *bytes, size_t n) {
    static const char hex[] = "0123456789abcdef";
    size_t i;
    for (i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)bytes[i];
        if (c >= 0x20 && c <= 0x7e && !strchr("\"\\;[]", c))
            putc(c, dump);
        else
            fprintf(dump, "\\x%c%c", hex[c >> 4], hex[c & 15]);
    }
}

void replay_dump_bytes(const char *key, const char *bytes, size_t n) {
    if (!dump)
        return;
    fprintf(dump, "%s \"", key);
    dump_escaped(bytes, n);
    fputs("\"\n", dump);
}

void replay_dump_text(const char *key, const char *text) {
    if (!dump)
        return;
    if (text)
        replay_dump_bytes(key, text, strlen(text));
    else
        fprintf(dump, "%s null\n", key);
}

void replay_dump_int(const char *key, long long value) {
    if (dump)
        fprintf(dump, "%s %lld\n", key, value);
}

/* ------------------------------------------------------------- the replay */

static int replay_file(const char *path) {
    FILE *f = fopen(path, "rb");
    unsigned char *data;
    long size;
    if (!f || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fprintf(stderr, "cannot read %s\n", path);
        if (f)
            fclose(f);
        return -1;
    }
    /* The exact size: a read past the input's end shows under the sanitizers. */
    data = malloc(size ? (size_t)size : 1);
    if (!data || fread(data, 1, (size_t)size, f) != (size_t)size) {
        fprintf(stderr, "cannot read %s\n", path);
        free(data);
        fclose(f);
        return -1;
    }
    fclose(f);
    if (dump) {
        fputs("=== ", dump);
        dump_escaped(path, strlen(path));
        putc('\n', dump);
    }
    LLVMFuzzerTestOneInput(data, (size_t)size);
    if (dump && replay_dump_input)
        replay_dump_input(data, (size_t)size);
    free(data);
    ++replayed;
    return 0;
}

static int by_name(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

/* The names in a folder, hidden ones left out, sorted so that every platform
 * replays (and dumps) them in one order; null on failure. */
static char **folder_names(const char *path, size_t *count) {
    DIR *d = opendir(path);
    struct dirent *e;
    char **names = malloc(sizeof *names);
    size_t n = 0, room = 1;
    int failed = !names;
    if (!d) {
        free(names);
        return NULL;
    }
    while (!failed && (e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.')
            continue;
        if (n == room) {
            char **grown = realloc(names, (room *= 2) * sizeof *names);
            if (!grown) {
                failed = 1;
                break;
            }
            names = grown;
        }
        if ((names[n] = malloc(strlen(e->d_name) + 1)) == NULL)
            failed = 1;
        else
            strcpy(names[n++], e->d_name);
    }
    closedir(d);
    if (failed) {
        while (n > 0)
            free(names[--n]);
        free(names);
        return NULL;
    }
    qsort(names, n, sizeof *names, by_name);
    *count = n;
    return names;
}

static int replay(const char *path) {
    struct stat st;
    char **names;
    size_t i, n = 0;
    int rc = 0;
    if (stat(path, &st) != 0) {
        fprintf(stderr, "no such file or folder: %s\n", path);
        return -1;
    }
    if (!S_ISDIR(st.st_mode))
        return replay_file(path);
    if ((names = folder_names(path, &n)) == NULL) {
        fprintf(stderr, "cannot read the folder %s\n", path);
        return -1;
    }
    for (i = 0; i < n; ++i) {
        char child[4096];
        snprintf(child, sizeof child, "%s/%s", path, names[i]);
        if (stat(child, &st) == 0 && S_ISREG(st.st_mode) && replay_file(child) != 0)
            rc = -1;
        free(names[i]);
    }
    free(names);
    return rc;
}

int main(int argc, char **argv) {
    int i = 1, rc = 0;
    if (argc > 2 && strcmp(argv[1], "--dump") == 0) {
        if ((dump = fopen(argv[2], "w")) == NULL) {
            fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
        i = 3;
    }
    for (; i < argc; ++i)
        if (replay(argv[i]) != 0)
            rc = 1;
    if (dump && fclose(dump) != 0) {
        fprintf(stderr, "cannot write the dump\n");
        rc = 1;
    }
    printf("%s: %ld inputs replayed\n", argv[0], replayed);
    if (replayed == 0) {
        fprintf(stderr, "no input to replay\n");
        return 1;
    }
    return rc;
}
