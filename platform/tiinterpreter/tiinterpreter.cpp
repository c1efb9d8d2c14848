// tiinterpreter.cpp - stand-in for the device's text interpreter.
//
// Holds one text file (texts-format.md) in memory: the file's bytes in one
// block, cut in place into NUL-terminated keys and values, and an array of
// items in file order. A language header is an item without a value; the
// entries that follow it, up to the next header, are that language's texts.
// Lookups scan the current language's entries; the first entry of a key wins.

#include "tiinterpreter.h"

#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stddef.h>
#include <string_view>

#include "tulcsock.h"

// The text file read when the host names none: TIINTERPRETER_TEXTS when the
// build fixed a path; else TIINTERPRETER_TEXTS_NEAR, relative to the folder
// of this library (lib/ -> share/tiinterpreter/texts.tdb of the same
// prefix, wherever the prefix was installed or moved to; the build tree has a
// copy at the same place relative to the library it builds).
#ifndef TIINTERPRETER_TEXTS_NEAR
#define TIINTERPRETER_TEXTS_NEAR "../share/tiinterpreter/texts.tdb"
#endif

namespace tiinterpreter {
namespace {

constexpr const char kUnit[] = "tiinterpreter";

struct Item {
    const char *key;   // entry key, or language name of a header
    const char *value; // null for a language header
};

struct Texts {
    char *bytes = nullptr;
    Item *items = nullptr;
    size_t count = 0;
    size_t language = 0; // index of the current language's header; count: none
    bool loaded = false;
};

constinit Texts held{};

void release(Texts &t) {
    slab_cbcontext_free(t.items, kUnit, __LINE__);
    slab_cbcontext_free(t.bytes, kUnit, __LINE__);
    t = Texts{};
}

// Reads the whole file into a fresh NUL-terminated block; -1 on failure.
int read_file(const char *path, char **out, size_t *size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    char *buf = nullptr;
    size_t got = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) {
        size_t want = static_cast<size_t>(st.st_size);
        buf = static_cast<char *>(slab_dmalloc(want + 1, kUnit, __LINE__));
        while (buf && got < want) {
            ssize_t n = read(fd, buf + got, want - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (buf && got != want) {
            slab_cbcontext_free(buf, kUnit, __LINE__);
            buf = nullptr;
        }
    }
    close(fd);
    if (!buf)
        return -1;
    buf[got] = '\0';
    *out = buf;
    *size = got;
    return 0;
}

// Resolves \n, \t and \\ in place; false for any other backslash sequence.
bool unescape(char *text) {
    char *w = text;
    for (const char *r = text; *r; ++r) {
        if (*r != '\\') {
            *w++ = *r;
            continue;
        }
        ++r;
        if (*r == 'n')
            *w++ = '\n';
        else if (*r == 't')
            *w++ = '\t';
        else if (*r == '\\')
            *w++ = '\\';
        else
            return false;
    }
    *w = '\0';
    return true;
}

// Reads one line (already NUL-terminated, CR dropped) into an item. Returns
// 1 for an item, 0 for a line without one, -2 for a malformed line.
int parse_line(char *line, bool in_language, Item *item) {
    std::string_view v(line);
    if (v.empty() || v.front() == '#')
        return 0;
    if (v.front() == '[') {
        if (v.size() < 3 || v.back() != ']' || v.substr(1, v.size() - 2).find_first_of("[]") != v.npos)
            return -2;
        line[v.size() - 1] = '\0';
        *item = Item{line + 1, nullptr};
        return 1;
    }
    size_t eq = v.find('=');
    if (!in_language || eq == v.npos || eq == 0)
        return -2;
    line[eq] = '\0';
    if (!unescape(line + eq + 1))
        return -2;
    *item = Item{line, line + eq + 1};
    return 1;
}

// Cuts the file's bytes into lines and items; -2 when the text breaks the format.
int parse(Texts &t, size_t size) {
    if (memchr(t.bytes, '\0', size))
        return -2;
    bool in_language = false;
    char *p = t.bytes;
    char *end = t.bytes + size;
    while (p < end) {
        char *nl = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        char *stop = nl ? nl : end;
        if (stop > p && stop[-1] == '\r')
            stop[-1] = '\0';
        *stop = '\0';
        Item item{};
        int r = parse_line(p, in_language, &item);
        if (r < 0)
            return r;
        if (r > 0) {
            in_language = true;
            t.items[t.count++] = item;
        }
        p = stop + 1;
    }
    t.language = t.count;
    for (size_t i = 0; i < t.count; ++i) {
        if (!t.items[i].value) {
            t.language = i;
            break;
        }
    }
    return 0;
}

int load(const char *path) {
    Texts t{};
    size_t size = 0;
    if (read_file(path, &t.bytes, &size) < 0)
        return -1;
    size_t lines = 1;
    for (const char *q = t.bytes; (q = static_cast<const char *>(memchr(q, '\n', size - static_cast<size_t>(q - t.bytes)))); ++q)
        ++lines;
    t.items = static_cast<Item *>(slab_dmalloc(lines * sizeof(Item), kUnit, __LINE__));
    int r = t.items ? parse(t, size) : -1;
    if (r < 0) {
        release(t);
        return r;
    }
    t.loaded = true;
    release(held);
    held = t;
    return 0;
}

struct SelfSearch {
    uintptr_t address; // of a function of this library
    const char *path;  // of the loaded object that holds it
};

int find_self(struct dl_phdr_info *info, size_t, void *data) {
    auto *s = static_cast<SelfSearch *>(data);
    for (size_t i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && s->address >= start && s->address - start < ph.p_memsz) {
            s->path = info->dlpi_name;
            return 1;
        }
    }
    return 0;
}

// Loads the text file of the build: the fixed path, or the one beside this
// library. -1 when there is none.
int load_default() {
#ifdef TIINTERPRETER_TEXTS
    return load(TIINTERPRETER_TEXTS);
#else
    SelfSearch self{reinterpret_cast<uintptr_t>(&find_self), nullptr};
    if (!dl_iterate_phdr(find_self, &self) || !self.path)
        return -1;
    const char *slash = strrchr(self.path, '/');
    size_t dir = slash ? static_cast<size_t>(slash - self.path) + 1 : 0;
    size_t tail = sizeof TIINTERPRETER_TEXTS_NEAR;
    char *path = static_cast<char *>(slab_dmalloc(dir + tail, kUnit, __LINE__));
    if (!path)
        return -1;
    memcpy(path, self.path, dir);
    memcpy(path + dir, TIINTERPRETER_TEXTS_NEAR, tail);
    int r = load(path);
    slab_cbcontext_free(path, kUnit, __LINE__);
    return r;
#endif
}

bool ensure_loaded() {
    return held.loaded || load_default() == 0;
}

// The texts live until the library is unloaded (at the latest at exit).
__attribute__((destructor)) void release_at_unload() {
    release(held);
}

} // namespace
} // namespace tiinterpreter

using namespace tiinterpreter;

extern "C" const char *TI_Interpreter_LookupDBField(const char *key) {
    if (!key || !ensure_loaded())
        return nullptr;
    for (size_t i = held.language + 1; i < held.count && held.items[i].value; ++i) {
        if (strcmp(held.items[i].key, key) == 0)
            return held.items[i].value;
    }
    return nullptr;
}

extern "C" int TI_Interpreter_SetLanguage(const char *language) {
    if (!language || !ensure_loaded())
        return -1;
    for (size_t i = 0; i < held.count; ++i) {
        if (!held.items[i].value && strcmp(held.items[i].key, language) == 0) {
            held.language = i;
            return 0;
        }
    }
    return -1;
}

extern "C" int TI_Interpreter_LoadTexts(const char *path) {
    return path ? load(path) : load_default();
}

extern "C" void TI_Interpreter_Unload(void) {
    release(held);
}
