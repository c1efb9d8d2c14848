// Fixtures of the allocation-failure sweep: header objects built from lines,
// their written and per-record forms, sample mails split into header and body,
// and the outputs the HTML reduction may give when tag names cannot be copied.
// Everything here runs with the fault plan disarmed.
#ifndef SWEEP_SUPPORT_HPP
#define SWEEP_SUPPORT_HPP

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "maillib.h"

namespace sweep {

// A header object filled from lines (each must be taken); owns it.
class Header {
public:
    explicit Header(std::initializer_list<const char *> lines);
    explicit Header(const std::vector<std::string> &lines);
    ~Header() {
        if (h_)
            mailhdr_free(h_);
    }
    Header(const Header &) = delete;
    Header &operator=(const Header &) = delete;
    mailhdr_t *get() const { return h_; }

private:
    mailhdr_t *h_ = nullptr;
};

// The header as mailhdr_cbuf_write writes it.
std::string written(mailhdr_t *header);
// Every record as "number name: line|line|...", in walk order.
std::vector<std::string> records(const mailhdr_t *header);
// A string list's lines joined with "|".
std::string lines_of(const stringlist_t *list);

// A sample mail of examples/: header lines and raw body.
struct Mail {
    std::vector<std::string> lines;
    std::string body;
};
Mail read_mail(const std::string &name);
std::string read_example(const std::string &file);

// Every text html_to_text may give for `html` when copies of tag names fail:
// one tag passed over (one failure), or every tag the walk meets from one on
// (failures from then on); the full output comes first.
std::set<std::string> html_outputs(const std::string &html);
// html_to_text of a text, as a string (the fault plan must be disarmed).
std::string html_text(const std::string &html);

} // namespace sweep

#endif
