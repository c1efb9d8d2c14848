// platform.hpp - a small header-only C++ layer over the utility library.
//
// Costs nothing at run time and needs no C++ runtime: no exceptions, no
// operator new, no standard containers.
#ifndef PLATFORM_HPP
#define PLATFORM_HPP

#include "tulcsock.h"

namespace platform {

// Owns one block of the debug allocator; releases it, under the unit's file
// name, when it goes out of scope. `Tag` is the unit's allocation name.
template <const char *Tag, typename T = char>
class Block {
public:
    Block() = default;
    explicit Block(T *p) : p_(p) {}
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    Block(Block &&o) noexcept : p_(o.release()) {}
    Block &operator=(Block &&o) noexcept {
        if (this != &o)
            reset(o.release());
        return *this;
    }
    ~Block() { reset(); }

    T *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T *release() {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    void reset(T *p = nullptr) {
        if (p_)
            slab_cbcontext_free(p_, Tag, __LINE__);
        p_ = p;
    }

private:
    T *p_ = nullptr;
};

// Owns a string list; frees it with stringlist_free.
class StringList {
public:
    StringList() = default;
    explicit StringList(stringlist_t *l) : l_(l) {}
    StringList(const StringList &) = delete;
    StringList &operator=(const StringList &) = delete;
    ~StringList() { stringlist_free(&l_); }
    stringlist_t *get() const { return l_; }
    stringlist_t **addr() { return &l_; }
    stringlist_t *release() {
        stringlist_t *l = l_;
        l_ = nullptr;
        return l;
    }

private:
    stringlist_t *l_ = nullptr;
};

// Puts a NUL at a position for the time of a scope and restores the
// character afterwards (for code that must hand a cut text to a C call).
class CharGuard {
public:
    explicit CharGuard(char *at) : at_(at), saved_(at ? *at : '\0') {
        if (at_)
            *at_ = '\0';
    }
    CharGuard(const CharGuard &) = delete;
    CharGuard &operator=(const CharGuard &) = delete;
    ~CharGuard() {
        if (at_)
            *at_ = saved_;
    }

private:
    char *at_;
    char saved_;
};

} // namespace platform

#endif
