#include "sweep_support.hpp"

#include <strings.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "maillib_html.h"

namespace sweep {

Header::Header(std::initializer_list<const char *> lines) {
    mailhdr_init();
    h_ = mailhdr_alloc();
    for (const char *line : lines)
        EXPECT_EQ(mailhdr_parseline(h_, line), 0) << line;
}

Header::Header(const std::vector<std::string> &lines) {
    mailhdr_init();
    h_ = mailhdr_alloc();
    for (const std::string &line : lines)
        EXPECT_EQ(mailhdr_parseline(h_, line.c_str()), 0) << line;
}

std::string written(mailhdr_t *header) {
    cbuf_t *buffer = cbuf_alloc(nullptr, -1, 0, 0);
    EXPECT_NE(buffer, nullptr);
    EXPECT_GE(mailhdr_cbuf_write(header, buffer), 0);
    std::string text(cbuf_data(buffer), cbuf_length(buffer));
    cbuf_free(buffer);
    return text;
}

std::string lines_of(const stringlist_t *list) {
    std::string out;
    for (const stringlist_t *node = list; node; node = node->next)
        out += std::string(node == list ? "" : "|") + node->text;
    return out;
}

std::vector<std::string> records(const mailhdr_t *header) {
    std::vector<std::string> out;
    for (int n = 0; n < MAILHDR_FLD_COUNT; ++n)
        for (const mailhdr_field_t *r = header->fields[n]; r; r = r->next)
            out.push_back(std::to_string(n) + " " + r->name + ": " + lines_of(r->value));
    return out;
}

std::string read_example(const std::string &file) {
    std::ifstream in(std::string(EXAMPLES_DIR) + "/" + file, std::ios::binary);
    EXPECT_TRUE(in.good()) << file;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Mail read_mail(const std::string &name) {
    const std::string text = read_example(name + ".eml");
    Mail mail;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        mail.lines.push_back(line);
    }
    mail.body = pos < text.size() ? text.substr(pos) : std::string();
    return mail;
}

std::string html_text(const std::string &html) {
    char *out = html_to_text(html.c_str());
    EXPECT_NE(out, nullptr);
    std::string text = out ? out : "";
    slab_cbcontext_free(out, "test", __LINE__);
    return text;
}

namespace {

constexpr char kComment[] = "<!---->";

// A tag that has a name (so the walk copies it), as the offsets of its "<"
// and ">"; `owner` is the STYLE or SCRIPT tag whose dropped content holds it
// (-1: none), which the walk meets only when that owner is passed over.
struct Tag {
    size_t lt;
    size_t gt;
    int owner;
};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The end (offset past it) of the closing tag of a STYLE or SCRIPT tag that
// ends at `gt`, or npos when the tag is neither or its closing tag is absent.
size_t dropped_until(const std::string &html, size_t lt, size_t gt) {
    for (const char *element : {"style", "script"}) {
        size_t n = std::strlen(element);
        bool named = gt - lt - 1 == n || (gt - lt - 1 > n && is_space(html[lt + 1 + n]));
        if (!named || strncasecmp(html.c_str() + lt + 1, element, n) != 0)
            continue;
        std::string closing = "</" + std::string(element) + ">";
        for (size_t at = gt + 1; at + closing.size() <= html.size(); ++at)
            if (strncasecmp(html.c_str() + at, closing.c_str(), closing.size()) == 0)
                return at + closing.size();
    }
    return std::string::npos;
}

// The named tags of a text, in text order. Declarations, comments and
// self-closing tags written with a space copy no name; a "<" without ">"
// ends the walk.
std::vector<Tag> named_tags(const std::string &html) {
    std::vector<Tag> tags;
    int owner = -1;
    size_t owner_end = 0;
    for (size_t lt = html.find('<'); lt != std::string::npos; lt = html.find('<', lt + 1)) {
        size_t gt = html.find('>', lt + 1);
        if (gt == std::string::npos)
            break;
        if (owner >= 0 && lt >= owner_end)
            owner = -1;
        if (html[lt + 1] == '!') {
            bool closed = html.compare(lt + 1, 3, "!--") != 0 || html.compare(gt - 2, 2, "--") == 0;
            size_t end = closed ? gt : html.find("-->", gt);
            if (end == std::string::npos)
                break;
            lt = closed ? gt : end + 2;
            continue;
        }
        if (html[gt - 1] == '/' && is_space(html[gt - 2]))
            continue;
        tags.push_back(Tag{lt, gt, owner});
        size_t end = dropped_until(html, lt, gt);
        if (owner < 0 && end != std::string::npos) {
            owner = static_cast<int>(tags.size() - 1);
            owner_end = end;
        }
    }
    return tags;
}

// The text with the chosen tags turned into empty comments.
std::string passed_over(const std::string &html, const std::vector<Tag> &tags, const std::vector<bool> &chosen) {
    std::string out;
    size_t from = 0;
    for (size_t i = 0; i < tags.size(); ++i) {
        if (!chosen[i])
            continue;
        out += html.substr(from, tags[i].lt - from) + kComment;
        from = tags[i].gt + 1;
    }
    return out + html.substr(from);
}

} // namespace

std::set<std::string> html_outputs(const std::string &html) {
    const std::vector<Tag> tags = named_tags(html);
    std::set<std::string> outputs{html_text(html)};
    for (size_t j = 0; j < tags.size(); ++j) {
        std::vector<bool> one(tags.size(), false);
        if (tags[j].owner < 0) {
            one[j] = true;
            outputs.insert(html_text(passed_over(html, tags, one)));
        }
        std::vector<bool> rest(tags.size(), false);
        for (size_t i = j; i < tags.size(); ++i)
            rest[i] = tags[i].owner < 0 || tags[i].owner >= static_cast<int>(j);
        outputs.insert(html_text(passed_over(html, tags, rest)));
    }
    return outputs;
}

} // namespace sweep
