// Shared by the fuzz targets: the input as a NUL-terminated text in a block of
// its exact size (so that AddressSanitizer sees a read past its end), and the
// checks every target makes. A broken invariant aborts, which libFuzzer
// reports as a crash with the input that caused it.
#ifndef FUZZ_SUPPORT_HPP
#define FUZZ_SUPPORT_HPP

// The C library's own headers, not the C++ wrappers: the targets also build
// against a C library that the wrappers do not fit (uClibc-ng).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tulcsock.h"

namespace fuzz {

[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    abort();
}

#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ::fuzz::fail(#cond, __FILE__, __LINE__);                                                         \
    } while (0)

// The bytes as a text that ends at the first zero byte or at the end. The
// block comes from the C library's malloc, so that the targets need no C++
// runtime (the plain replay driver runs them where there is none).
class Text {
public:
    Text(const uint8_t *data, size_t size)
        : size_(strnlen(reinterpret_cast<const char *>(data), size)), text_(static_cast<char *>(malloc(size_ + 1))) {
        FUZZ_CHECK(text_ != nullptr);
        memcpy(text_, data, size_);
        text_[size_] = '\0';
    }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() { free(text_); }
    char *get() const { return text_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    char *text_;
};

// A block of `size` bytes from malloc, released with the object.
class Block {
public:
    explicit Block(size_t size) : block_(static_cast<char *>(malloc(size ? size : 1))) {
        FUZZ_CHECK(block_ != nullptr);
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { free(block_); }
    char *get() const { return block_; }
    char &operator[](size_t i) const { return block_[i]; }

private:
    char *block_;
};

// Checks that the allocator's account of live blocks and bytes is where it
// was when the guard was made.
class Account {
public:
    Account() : blocks_(slab_debug_live_blocks(nullptr)), bytes_(slab_debug_live_bytes(nullptr)) {}
    Account(const Account &) = delete;
    Account &operator=(const Account &) = delete;
    ~Account() {
        FUZZ_CHECK(slab_debug_live_blocks(nullptr) == blocks_);
        FUZZ_CHECK(slab_debug_live_bytes(nullptr) == bytes_);
    }

private:
    long blocks_;
    long bytes_;
};

// 1 when the bytes are well-formed UTF-8 (code points up to U+FFFF, the range
// the library produces; surrogates allowed as the HTML reduction writes them).
inline bool is_utf8_bmp(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
        if (len == 0 || i + len > n || (len == 2 && c < 0xC2))
            return false;
        for (size_t k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        if (len == 3 && c == 0xE0 && p[i + 1] < 0xA0)
            return false;
        i += len;
    }
    return true;
}

} // namespace fuzz

#endif
