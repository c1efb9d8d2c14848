// Part of mipsbench_maillib: the display of each mail of examples/ as the
// device shows one (the header lines to mailhdr_parseline, the date and the
// encoded words, the German date text, mime_decode_body of the body with
// HTML allowed, everything released), one region per mail; the figure is
// the median over the mails. Reading the file, turning its bare LF into
// CR LF and cutting the header into lines are the caller's work, done before
// the region. Also reported: the median allocator calls per mail, and the
// heap the display takes beyond what was live before it (the allocator's
// peak account), at most and against 2 x the mail + 4 KiB for mails under
// 4 KiB.
// 64-bit directory offsets: under qemu-mips on a 64-bit host, ext4's
// directory hashes do not fit the 32-bit offsets of readdir, which then fails
// (EOVERFLOW) before the first entry.
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <stdint.h>

#include "maillib.h"
#include "mipsbench.hpp"

namespace {

using mipsbench::fail;

constexpr int kMaxMails = 64;
constexpr int kMaxLines = 512;

struct Mail {
    char *text;       // CR LF line ends; the header lines cut by NULs
    size_t size;      // of the file
    char *lines[kMaxLines];
    int line_count;
    const char *body; // into text
};

// The file's bytes with every bare LF made CR LF, NUL-terminated.
char *read_crlf(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    if (!f)
        fail("cannot open", path);
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *raw = mipsbench::block(static_cast<size_t>(n));
    if (fread(raw, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n))
        fail("cannot read", path);
    fclose(f);
    char *out = mipsbench::block(2 * static_cast<size_t>(n));
    size_t w = 0;
    for (long i = 0; i < n; ++i) {
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r'))
            out[w++] = '\r';
        out[w++] = raw[i];
    }
    out[w] = '\0';
    free(raw);
    *size = static_cast<size_t>(n);
    return out;
}

void load(Mail *m, const char *path) {
    m->text = read_crlf(path, &m->size);
    m->line_count = 0;
    char *p = m->text;
    for (;;) {
        char *crlf = strstr(p, "\r\n");
        if (!crlf || crlf == p) {
            m->body = crlf ? crlf + 2 : p + strlen(p);
            break;
        }
        *crlf = '\0';
        if (m->line_count == kMaxLines)
            fail("too many header lines", path);
        m->lines[m->line_count++] = p;
        p = crlf + 2;
    }
}

volatile size_t g_sink;

void display(const Mail &m, char *body) {
    mailhdr_t *h = mailhdr_alloc();
    if (!h)
        fail("out of memory", "display");
    for (int i = 0; i < m.line_count; ++i)
        mailhdr_parseline(h, m.lines[i]);
    mailhdr_compute_date(h);
    mailhdr_mimedecode(h);
    static constexpr int32_t shown[] = {MAILHDR_FLD_FROM, MAILHDR_FLD_TO, MAILHDR_FLD_CC, MAILHDR_FLD_SUBJECT};
    for (int32_t f : shown)
        for (const stringlist_t *l = mailhdr_get_value(h, f); l; l = l->next)
            g_sink = g_sink + strlen(l->text);
    g_sink = g_sink + strlen(time_to_german_datetime(h->date));
    mail_body_t record = {h, body, 0};
    mime_decode_body(&record, 1);
    g_sink = g_sink + (record.text ? strlen(record.text) : 0);
    mime_free_buffer(&record.text);
    mailhdr_free(h);
}

int by_name(const void *a, const void *b) {
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

int by_value(const void *a, const void *b) {
    long x = *static_cast<const long *>(a), y = *static_cast<const long *>(b);
    return (x > y) - (x < y);
}

} // namespace

void display_examples(const char *source_folder) {
    char folder[1024], path[1280];
    snprintf(folder, sizeof folder, "%s/examples", source_folder);
    DIR *dir = opendir(folder);
    if (!dir)
        fail("cannot open the examples folder", folder);
    char *names[kMaxMails];
    int count = 0;
    for (dirent *e; (e = readdir(dir)) != nullptr;) {
        size_t n = strlen(e->d_name);
        if (n > 4 && strcmp(e->d_name + n - 4, ".eml") == 0 && count < kMaxMails)
            names[count++] = slab_dstrdup(e->d_name, "bench", __LINE__);
    }
    closedir(dir);
    if (count == 0)
        fail("no .eml files", folder);
    qsort(names, static_cast<size_t>(count), sizeof names[0], by_name);

    static Mail mails[kMaxMails];
    for (int i = 0; i < count; ++i) {
        snprintf(path, sizeof path, "%s/%s", folder, names[i]);
        load(&mails[i], path);
    }
    // One untimed display of every mail first: the dynamic linker binds the
    // calls and the allocator sets up, once for all.
    for (int i = 0; i < count; ++i)
        display(mails[i], slab_dstrdup(mails[i].body, "bench", __LINE__));

    long calls[kMaxMails];
    long peak_max = 0;
    double goal_ratio_max = 0;
    for (int i = 0; i < count; ++i) {
        char *body = slab_dstrdup(mails[i].body, "bench", __LINE__);
        long live = slab_debug_live_bytes(nullptr);
        slab_debug_reset_peak();
        calls[i] = mipsbench::region("display, examples/", "ours", "op", 1, [&] { display(mails[i], body); });
        long peak = slab_debug_peak_bytes() - live;
        if (peak > peak_max)
            peak_max = peak;
        if (mails[i].size < 4096) {
            double ratio = static_cast<double>(peak) / static_cast<double>(2 * mails[i].size + 4096);
            if (ratio > goal_ratio_max)
                goal_ratio_max = ratio;
        }
        printf("metric\tdisplay, examples/\t%s\tpeak_heap\t%ld\n", names[i], peak);
    }
    qsort(calls, static_cast<size_t>(count), sizeof calls[0], by_value);
    mipsbench::metric("display, examples/", "ours", "alloc_calls", static_cast<double>(calls[count / 2]));
    mipsbench::metric("display, examples/", "ours", "peak_heap_max", static_cast<double>(peak_max));
    mipsbench::metric("display, examples/", "ours", "peak_per_goal_max", goal_ratio_max);
    for (int i = 0; i < count; ++i) {
        free(mails[i].text);
        slab_cbcontext_free(names[i], "bench", __LINE__);
    }
}
