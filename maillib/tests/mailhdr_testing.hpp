// Shared by the header library's tests: a fixture holding one fresh header
// object, and lines of a field as a vector for comparisons.
#ifndef MAILHDR_TESTING_HPP
#define MAILHDR_TESTING_HPP

#include <initializer_list>
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "maillib.h"
#include "mailtest.hpp"

namespace mailhdrtest {

using Lines = std::vector<std::string>;

inline Lines lines_of(const stringlist_t *l) {
    Lines out;
    for (; l; l = l->next)
        out.emplace_back(l->text);
    return out;
}

// The generator of the tests' generated cases: next(bound) is a number below
// `bound`, the same sequence for the same seed on every host.
struct Lcg {
    uint32_t seed;
    size_t operator()(size_t bound) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<size_t>((seed >> 8) % bound);
    }
};

// A leak-checked test with one empty header object `h`.
class HeaderTest : public mailtest::MailTest {
protected:
    void SetUp() override {
        mailtest::MailTest::SetUp();
        mailhdr_init();
        h = mailhdr_alloc();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        mailhdr_free(h);
        mailtest::MailTest::TearDown();
    }
    // Hands the lines to the header; each must be taken.
    void feed(std::initializer_list<const char *> ls) {
        for (const char *l : ls)
            ASSERT_EQ(mailhdr_parseline(h, l), 0) << l;
    }
    mailhdr_t *h = nullptr;
};

} // namespace mailhdrtest

#endif
