/* Replays inputs through a fuzz target's entry point without libFuzzer: each
 * file named, and each file in each folder named, is read whole and handed
 * to LLVMFuzzerTestOneInput once. The target's own checks abort on a broken
 * invariant or a wrong allocator account, which fails the run.
 *
 * Usage: replay_<target> <file or folder>...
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

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static long replayed;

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
    LLVMFuzzerTestOneInput(data, (size_t)size);
    free(data);
    ++replayed;
    return 0;
}

static int replay(const char *path) {
    struct stat st;
    DIR *d;
    struct dirent *e;
    int rc = 0;
    if (stat(path, &st) != 0) {
        fprintf(stderr, "no such file or folder: %s\n", path);
        return -1;
    }
    if (!S_ISDIR(st.st_mode))
        return replay_file(path);
    d = opendir(path);
    if (!d) {
        fprintf(stderr, "cannot open %s\n", path);
        return -1;
    }
    while ((e = readdir(d)) != NULL) {
        char child[4096];
        if (e->d_name[0] == '.')
            continue;
        snprintf(child, sizeof child, "%s/%s", path, e->d_name);
        if (stat(child, &st) == 0 && S_ISREG(st.st_mode) && replay_file(child) != 0)
            rc = -1;
    }
    closedir(d);
    return rc;
}

int main(int argc, char **argv) {
    int i, rc = 0;
    for (i = 1; i < argc; ++i)
        if (replay(argv[i]) != 0)
            rc = 1;
    printf("%s: %ld inputs replayed\n", argv[0], replayed);
    if (replayed == 0) {
        fprintf(stderr, "no input to replay\n");
        return 1;
    }
    return rc;
}
