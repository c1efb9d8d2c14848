// The allocation-failure sweep of every operation that allocates: one row per
// operation and fixture. Each step builds its fixture with allocations
// working, fails the nth allocation of the operation (once, or from then on),
// and checks the result named for "no memory" (or the one that stays sound),
// that the objects stay usable, and, through the sweep, that nothing leaks.
// The result of a step without a failure is the one the same operation gives
// on an untouched fixture; the sample mails compare with examples/*.expected.
#include <cstring>
#include <set>
#include <string>

#include "maildparse.h"
#include "maillib.h"
#include "maillib_charset_index.h"
#include "maillib_html.h"
#include "maillib_mime.h"
#include "maillib_utf8.h"
#include "mailtest.hpp"
#include "sweep_support.hpp"

namespace {

using mailtest::Fault;
using sweep::Header;

constexpr char kNotShowable[] = "Diese E-Mail ist nicht anzeigbar.";

// A header that exercises every kind of record: folded and repeated text
// fields, single and repeated address fields, Other fields, encoded words.
const std::initializer_list<const char *> kLines = {
    "Received: from a by b;",
    "\tTue, 10 Jan 2006 12:00:00 +0100",
    "Date: Mon, 9 Jan 2006 10:00:00 +0000",
    "From: =?ISO-8859-1?Q?J=F6rg?= <joerg@example.de>",
    "To: anna@example.org, bernd@example.net",
    "To: carl@example.com",
    "Subject: =?utf-8?B?R3LDvMOfZQ==?= und",
    "\t=?iso-8859-15?Q?=A4uro?= Ende",
    "X-Mailer: first",
    "x-mailer: second",
    "Content-Type: text/plain; charset=iso-8859-1",
};

std::string text_of(const char *text) { return text ? text : "(null)"; }

// ---------------------------------------------------------- header object

void header_alloc(Fault &fault) {
    mailhdr_init();
    fault.arm();
    mailhdr_t *h = mailhdr_alloc();
    fault.disarm();
    if (fault.failed()) {
        EXPECT_EQ(h, nullptr);
        return;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(mailhdr_get_headersize(h), 0);
    mailhdr_free(h);
}

// Every line of the fixture in turn: a failure gives -3 and "no memory"; a
// continuation line after a record that could not be made gives -1.
void header_parseline(Fault &fault) {
    const std::string want = sweep::written(Header(kLines).get());
    Header h({});
    int no_memory = 0;
    bool no_current = false;
    fault.arm();
    for (const char *line : kLines) {
        const bool continuation = line[0] == '\t';
        int rc = mailhdr_parseline(h.get(), line);
        if (rc == -3) {
            ++no_memory;
            EXPECT_STREQ(mailhdr_parse_errorstr(), "no memory") << line;
        } else if (rc == -1) {
            EXPECT_TRUE(continuation && no_current) << line;
        } else {
            EXPECT_EQ(rc, 0) << line;
        }
        if (!continuation)
            no_current = h.get()->current == nullptr;
    }
    fault.disarm();
    EXPECT_EQ(no_memory > 0, fault.failed());
    if (!fault.failed()) {
        EXPECT_EQ(sweep::written(h.get()), want);
    }
    EXPECT_EQ(mailhdr_parseline(h.get(), "Subject: after"), 0);
    EXPECT_GT(mailhdr_get_headersize(h.get()), 0);
}

void header_copy(Fault &fault) {
    Header h(kLines);
    const std::string want = sweep::written(h.get());
    fault.arm();
    mailhdr_t *copy = mailhdr_copy(h.get());
    fault.disarm();
    EXPECT_EQ(sweep::written(h.get()), want);
    if (fault.failed()) {
        EXPECT_EQ(copy, nullptr);
        return;
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(sweep::written(copy), want);
    EXPECT_EQ(copy->current, nullptr);
    mailhdr_free(copy);
}

// A set operation that fails leaves the record's lines as they were.
template <int Number, bool List>
void header_set(Fault &fault) {
    Header h(kLines);
    const std::string before = sweep::lines_of(mailhdr_get_value(h.get(), Number));
    stringlist_t *list = nullptr;
    ASSERT_GT(stringlist_append_string(&list, "eins"), 0);
    ASSERT_GT(stringlist_append_string(&list, " zwei"), 0);
    fault.arm();
    int rc = List ? mailhdr_set_value(h.get(), Number, list) : mailhdr_set_string(h.get(), Number, "neu");
    fault.disarm();
    stringlist_free(&list);
    if (fault.failed()) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(sweep::lines_of(mailhdr_get_value(h.get(), Number)), before);
    } else {
        EXPECT_EQ(rc, 0);
        const mailhdr_field_t *last = mailhdr_get(h.get(), Number);
        while (last->next)
            last = last->next;
        EXPECT_EQ(sweep::lines_of(last->value), List ? "eins| zwei" : "neu");
    }
    EXPECT_EQ(mailhdr_set_string(h.get(), Number, "danach"), 0);
}

void header_rectime(Fault &fault) {
    Header h(kLines);
    ASSERT_EQ(mailhdr_add_rectime(h.get(), 7), 0);
    fault.arm();
    int rc = mailhdr_add_rectime(h.get(), -12345);
    fault.disarm();
    const stringlist_t *value = mailhdr_get_value(h.get(), MAILHDR_FLD_X_MOXRECTIME);
    EXPECT_EQ(rc, fault.failed() ? -1 : 0);
    EXPECT_EQ(sweep::lines_of(value), fault.failed() ? "" : "-12345");
    EXPECT_EQ(mailhdr_add_rectime(h.get(), 99), 0);
}

// ------------------------------------------------------ values and matching

// A parse that fails gives -1 and leaves no parsed value; the next one works.
template <int Number>
void header_parse_fld(Fault &fault) {
    Header h(kLines);
    mailhdr_field_t *record = mailhdr_get(h.get(), Number);
    fault.arm();
    int rc = mailhdr_parse_fld(record);
    fault.disarm();
    EXPECT_EQ(rc, fault.failed() ? -1 : 0);
    EXPECT_EQ(record->parsed == nullptr, fault.failed());
    ASSERT_EQ(mailhdr_parse_fld(record), 0);
    if (mailhdr_getfldtype(Number) <= MAILHDR_FLDTYPE_TEXTLIST) {
        EXPECT_EQ(std::string(static_cast<const char *>(record->parsed)),
                  "=?utf-8?B?R3LDvMOfZQ==?= und\t=?iso-8859-15?Q?=A4uro?= Ende");
    } else {
        EXPECT_STREQ(static_cast<const mailaddr_t *>(record->parsed)->addr_spec, "anna@example.org");
    }
}

// A match whose pattern or only record cannot be parsed gives 0 (`single`);
// a later match on the same header gives the right answer.
template <int Number, const char *Pattern, bool Single>
void header_match(Fault &fault) {
    Header h(kLines);
    fault.arm();
    int rc = mailhdr_fldnumber_match(h.get(), Number, Pattern);
    fault.disarm();
    if (!fault.failed()) {
        EXPECT_EQ(rc, 1);
    } else if (Single) {
        EXPECT_EQ(rc, 0);
    }
    EXPECT_EQ(mailhdr_fldnumber_match(h.get(), Number, Pattern), 1);
}

// The Other field that matches is folded, so its parse joins the lines.
void header_name_match(Fault &fault) {
    Header h({"X-Mailer: first", "x-mailer: sec", "\tond", "Subject: s"});
    fault.arm();
    int rc = mailhdr_fldname_match(h.get(), "X-MAILER", "sec*");
    fault.disarm();
    EXPECT_TRUE(rc == 1 || fault.failed());
    EXPECT_EQ(mailhdr_fldname_match(h.get(), "X-MAILER", "sec*"), 1);
    EXPECT_EQ(mailhdr_fldname_match(h.get(), "X-MAILER", "third"), 0);
}

constexpr char kFromPattern[] = "Joerg <JOERG@example.de>";
constexpr char kToPattern[] = "carl@example.com";
constexpr char kSubjectPattern[] = "*und*ende";

// --------------------------------------------------- output and derived fields

void header_size(Fault &fault) {
    Header h(kLines);
    const auto want = static_cast<int32_t>(sweep::written(h.get()).size());
    fault.arm();
    int32_t size = mailhdr_get_headersize(h.get());
    fault.disarm();
    if (fault.failed()) {
        EXPECT_TRUE(size == -2 || size == -1 || size == want) << size;
    } else {
        EXPECT_EQ(size, want);
    }
    EXPECT_EQ(mailhdr_get_headersize(h.get()), want);
}

// A failing print ends the write with what came before it in the buffer,
// which stays usable.
void header_cbuf_write(Fault &fault) {
    Header h(kLines);
    const std::string want = sweep::written(h.get());
    cbuf_t *buffer = cbuf_alloc(nullptr, -1, 16, 0);
    ASSERT_NE(buffer, nullptr);
    fault.arm();
    int32_t rc = mailhdr_cbuf_write(h.get(), buffer);
    fault.disarm();
    std::string got(cbuf_data(buffer), cbuf_length(buffer));
    if (fault.failed()) {
        EXPECT_LT(rc, 0);
        EXPECT_EQ(want.compare(0, got.size(), got), 0) << got;
    } else {
        EXPECT_EQ(rc, static_cast<int32_t>(want.size()));
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(cbuf_printf(buffer, "%s", "x"), 1);
    cbuf_free(buffer);
}

// A folded Received field whose semicolon is not on its last line is joined
// (this one too long to be joined without a block); without the join the date
// comes from the Date field.
void header_compute_date(Fault &fault) {
    const std::string from = "Received: from " + std::string(600, 'a') + " by b;";
    Header h(std::vector<std::string>{from, "\tTue, 10 Jan 2006 12:00:00 +0100", "Date: Mon, 9 Jan 2006 10:00:00 +0000"});
    const mail_time_t received = date_to_time("Tue, 10 Jan 2006 12:00:00 +0100");
    const mail_time_t date = date_to_time("Mon, 9 Jan 2006 10:00:00 +0000");
    fault.arm();
    mailhdr_compute_date(h.get());
    fault.disarm();
    if (fault.failed()) {
        EXPECT_TRUE(h.get()->date == received || h.get()->date == date) << h.get()->date;
    } else {
        EXPECT_EQ(h.get()->date, received);
    }
}

// Every record ends either decoded or with its lines as they were.
void header_mimedecode(Fault &fault) {
    Header h(kLines);
    const auto before = sweep::records(h.get());
    Header decoded(kLines);
    mailhdr_mimedecode(decoded.get());
    const auto after = sweep::records(decoded.get());
    ASSERT_NE(before, after);
    fault.arm();
    mailhdr_mimedecode(h.get());
    fault.disarm();
    const auto got = sweep::records(h.get());
    ASSERT_EQ(got.size(), before.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == after[i] || (fault.failed() && got[i] == before[i])) << got[i];
}

// A folded address field is decoded line by line, with encoded words on
// each line, and one whose second line needs only its white space blanked:
// every line ends either decoded or as it was.
void header_mimedecode_folded_addresses(Fault &fault) {
    const std::initializer_list<const char *> lines = {
        "To: =?utf-8?Q?J=C3=BCrgen?= <j@example.de>,", " =?ISO-8859-1?Q?M=FCller?= <m@example.de>, a@example.org",
        "\t(=?utf-8?B?QnVjaGhhbHR1bmc=?=)", "Cc: a@example.org,", "\tb@example.org"};
    Header h(lines), decoded(lines);
    mailhdr_mimedecode(decoded.get());
    ASSERT_NE(sweep::records(decoded.get()), sweep::records(h.get()));
    fault.arm();
    mailhdr_mimedecode(h.get());
    fault.disarm();
    const std::vector<std::vector<const char *>> sent = {{lines.begin()[0] + 4, lines.begin()[1], lines.begin()[2]},
                                                         {lines.begin()[3] + 4, lines.begin()[4]}};
    const int32_t numbers[] = {MAILHDR_FLD_TO, MAILHDR_FLD_CC};
    for (size_t f = 0; f < 2; ++f) {
        const stringlist_t *got = mailhdr_get_value(h.get(), numbers[f]);
        const stringlist_t *want = mailhdr_get_value(decoded.get(), numbers[f]);
        for (const char *line : sent[f]) {
            ASSERT_TRUE(got && want);
            EXPECT_TRUE(std::string(got->text) == want->text || (fault.failed() && std::string(got->text) == line))
                << got->text;
            got = got->next;
            want = want->next;
        }
        EXPECT_FALSE(got || want);
    }
}

// ------------------------------------------------------------ body decoding

struct BodyFixture {
    const char *mail;     // examples/NAME.eml and NAME.expected
    const char *html;     // the HTML part as html_to_text receives it, or null
};

// Without failures the display text of NAME.expected. With them: that text,
// the notice, a null text, or for HTML a text whose tags lost their names.
template <const BodyFixture &F>
void body_decode(Fault &fault) {
    const sweep::Mail mail = sweep::read_mail(F.mail);
    const std::string want = sweep::read_example(std::string(F.mail) + ".expected");
    std::set<std::string> allowed{want, kNotShowable};
    if (F.html) {
        allowed = sweep::html_outputs(F.html);
        ASSERT_EQ(sweep::html_text(F.html), want) << "the fixture's HTML part";
        allowed.insert(kNotShowable);
    }
    Header h(mail.lines);
    mail_body_t record{h.get(), slab_dstrdup(mail.body.c_str(), "test", __LINE__), 0};
    fault.arm();
    mime_decode_body(&record, 1);
    fault.disarm();
    if (!fault.failed()) {
        EXPECT_EQ(text_of(record.text), want);
    } else if (record.text) {
        EXPECT_EQ(allowed.count(record.text), 1u) << record.text;
    }
    EXPECT_NE(mailhdr_get_value(h.get(), MAILHDR_FLD_CONTENT_TYPE), nullptr);
    mime_free_buffer(&record.text);
}

constexpr BodyFixture kPlainLatin1{"plain_latin1_qp", nullptr};
constexpr BodyFixture kUtf8Base64{"utf8_base64", nullptr};
constexpr BodyFixture kAlternative{"alternative", nullptr};
constexpr BodyFixture kMixedPdf{"mixed_pdf", nullptr};
constexpr BodyFixture kNotShowableMail{"not_showable", nullptr};
// Mails of maillib/tests/mails/, named from examples/.
constexpr BodyFixture kRfc2231Boundary{"../maillib/tests/mails/boundary_rfc2231_continuations", nullptr};
constexpr BodyFixture kTypeWithoutSlash{"../maillib/tests/mails/type_without_slash", nullptr};
constexpr BodyFixture kHtmlOnly{
    "html_only",
    "<html><head><style>p{color:red}</style></head><body><p>Sehr geehrte Damen &amp; Herren,</p>\r\n"
    "<p>Ihr Auftrag \xE2\x80\x9ENr.&nbsp;42\xE2\x80\x9C ist unterwegs.<br>Lieferung: Montag</p></body></html>\r\n"};
constexpr BodyFixture kNested{"nested",
                              "\r\n<div><p>Abfahrt: M\xC3\xBCnchen</p><p>Ankunft: Z\xC3\xBCrich</p></div>\r\n"};

// --------------------------------------------------------- internal decoders

// Decoders that fail give null; otherwise the untouched run's text.
template <char *(*Decode)(const char *), const char *Input>
void decoder(Fault &fault) {
    char *reference = Decode(Input);
    ASSERT_NE(reference, nullptr);
    const std::string want = reference;
    slab_cbcontext_free(reference, "test", __LINE__);
    fault.arm();
    char *got = Decode(Input);
    fault.disarm();
    if (fault.failed()) {
        EXPECT_EQ(got, nullptr);
    } else {
        EXPECT_EQ(text_of(got), want);
    }
    slab_cbcontext_free(got, "test", __LINE__);
}

char *qp_body(const char *text) { return mime_qp_decode(text, 0); }
char *qp_words(const char *text) { return mime_qp_decode(text, 1); }

constexpr char kQp[] = "caf=E9 au_lait=\r\nsoft break =3D done=";
constexpr char kBase64[] = "QUJD\r\nREVG\r\nR0g=";
constexpr char kWords[] = "=?iso-8859-1?q?caf=E9?= and =?utf-8?B?R3LDvMOfZQ==?= =?windows-1252?Q?=80?= end";

// A conversion that runs out of memory gives 2 and leaves a block to free.
template <class Convert>
void conversion_sweep(Fault &fault, uint32_t first_capacity, Convert convert) {
    std::string want;
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t capacity = first_capacity;
        char *start = static_cast<char *>(slab_dmalloc(capacity, "test", __LINE__));
        ASSERT_NE(start, nullptr);
        char *cursor = start;
        if (pass == 1)
            fault.arm();
        int rc = convert(&start, &cursor, &capacity);
        if (pass == 1)
            fault.disarm();
        if (pass == 0) {
            want = start;
        } else if (fault.failed()) {
            EXPECT_EQ(rc, 2);
        } else {
            EXPECT_EQ(std::string(start), want);
        }
        if (!fault.failed()) {
            EXPECT_EQ(rc, 0);
        }
        slab_cbcontext_free(start, "test", __LINE__);
    }
}

template <int32_t Code, uint32_t Capacity>
void charset_convert(Fault &fault) {
    const char text[] = "\xE9t\xE9 \xA4 caf\xE9 \xE4\xF6\xFC\xDF \xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9";
    const auto length = static_cast<uint32_t>(std::strlen(text));
    conversion_sweep(fault, Code == 1 ? length : Capacity, [&](char **start, char **cursor, uint32_t *capacity) {
        return utf8_convert(text, Code, start, cursor, capacity, length, nullptr);
    });
}

// The multi-byte decoders grow the block from a few bytes as their text
// needs (the table file lies beside the program).
template <mb_encoding Encoding, const char *Text>
void multibyte_decode(Fault &fault) {
    const auto length = static_cast<uint32_t>(std::strlen(Text));
    const charset_indexes &tables = charset_indexes_get();
    ASSERT_TRUE(mb_available(Encoding, tables));
    conversion_sweep(fault, 4, [&](char **start, char **cursor, uint32_t *capacity) {
        return mb_decode(Encoding, tables, Text, length, start, cursor, capacity);
    });
}

constexpr char kGbText[] = "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7 \x81\x30\x81\x30 \xFF\xB0 ok \xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7"
                           "\xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7\xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7";
constexpr char kJisText[] = "\x1B$B$3$s$K$A$O\x1B(B abc \x1B$B@$3&\x1B(B \x1B(I\x31\x32\x33\x1B(B \x1B$B$3$s$K$A$O$3$s$K$A$O\x1B(B";
constexpr char kUtf7Text[] = "Hi +ZeVnLIqe- and +2D3eAA- +ZeVnLIqeZeVnLIqeZeVnLIqe-.";

constexpr char kHtml[] = "<!DOCTYPE html><html><head><title>T</title><style>b{}</style></head>"
                         "<body><div><p>a &amp; b</p><br>c<img src=x><br />d<script>x</script>"
                         "<table><tr><td>1</td><td>2</td></tr></table><p>e</div>f</body></html>";

// The block cannot be had: null. A tag name cannot be copied: that tag is
// passed over (every later one too, when the failures go on).
void html_reduce(Fault &fault) {
    const std::set<std::string> allowed = sweep::html_outputs(kHtml);
    const std::string want = sweep::html_text(kHtml);
    fault.arm();
    char *got = html_to_text(kHtml);
    fault.disarm();
    if (fault.failed() && fault.nth() == 1) {
        EXPECT_EQ(got, nullptr);
        return;
    }
    ASSERT_NE(got, nullptr);
    if (fault.failed()) {
        EXPECT_EQ(allowed.count(got), 1u) << got;
    } else {
        EXPECT_EQ(std::string(got), want);
    }
    slab_cbcontext_free(got, "test", __LINE__);
}

// ------------------------------------------------------------ daemon client

// A reply of examples/ (NAME.reply) or one written out here.
std::string reply_of(const char *reply) {
    std::string text = reply;
    const std::string suffix = ".reply";
    bool file = text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    return file ? sweep::read_example(text) : text;
}

// Two values of a field: the untouched parse's, or null (a copy failed).
void expect_same_or_null(const char *got, const char *want, const char *what) {
    if (got) {
        EXPECT_STREQ(got, want) << what;
    }
}

template <const char *File, int Result>
void overview(Fault &fault) {
    std::string reply = reply_of(File);
    const std::string original = reply;
    maild_polled_acc_t want{};
    ASSERT_EQ(maild_parse_overview(reply.data(), &want), Result);
    maild_polled_acc_t got{};
    fault.arm();
    int rc = maild_parse_overview(reply.data(), &got);
    fault.disarm();
    EXPECT_EQ(reply, original);
    EXPECT_EQ(got.error_code, want.error_code);
    if (!fault.failed()) {
        EXPECT_EQ(rc, Result);
        EXPECT_STREQ(got.server, want.server);
        EXPECT_STREQ(got.user, want.user);
        EXPECT_STREQ(got.text, want.text);
    }
    expect_same_or_null(got.text, want.text, "text");
    expect_same_or_null(got.server, want.server, "server");
    expect_same_or_null(got.user, want.user, "user");
    // The list keeps the reply's order; a mail whose block failed is left out.
    const maild_mail_t *w = want.mail_list;
    for (const maild_mail_t *g = got.mail_list; g; g = g->next) {
        while (w && std::strcmp(w->uid, g->uid) != 0)
            w = w->next;
        ASSERT_NE(w, nullptr) << g->uid;
        EXPECT_STREQ(g->from, w->from);
        EXPECT_STREQ(g->subject, w->subject);
        EXPECT_EQ(g->date, w->date);
    }
    if (rc == 0) {
        EXPECT_EQ(got.mail_list, nullptr);
    } else {
        EXPECT_EQ(got.number, want.number);
    }
    maild_free_polled_acc_content(&got);
    maild_free_polled_acc_content(&want);
}

template <const char *File, int Result>
void body_reply(Fault &fault) {
    std::string reply = reply_of(File);
    const std::string original = reply;
    maild_polled_acc_t want{};
    ASSERT_EQ(maild_parse_body(reply.data(), &want), Result);
    maild_polled_acc_t got{};
    fault.arm();
    int rc = maild_parse_body(reply.data(), &got);
    fault.disarm();
    EXPECT_EQ(reply, original);
    EXPECT_EQ(rc, fault.failed() ? 0 : Result);
    EXPECT_EQ(got.error_code, want.error_code);
    expect_same_or_null(got.server, want.server, "server");
    expect_same_or_null(got.user, want.user, "user");
    expect_same_or_null(got.body_uid, want.body_uid, "body_uid");
    expect_same_or_null(got.text, want.text, "text");
    if (!fault.failed()) {
        EXPECT_STREQ(got.text, want.text);
    }
    maild_free_polled_acc_content(&got);
    maild_free_polled_acc_content(&want);
}

constexpr char kOverviewReply[] = "maild_overview.reply";
constexpr char kBodyReply[] = "maild_body.reply";
constexpr char kErrorReply[] = "maild_error.reply";
constexpr char kBodyErrorReply[] = "ERROR\tbody\t404\tno such mail\tserver:pop.example.org,port:110,user:anna";

// ------------------------------------------------------------------ the table

struct Row {
    const char *name;
    void (*step)(Fault &);
};

const Row kRows[] = {
    {"mailhdr_alloc", header_alloc},
    {"mailhdr_parseline", header_parseline},
    {"mailhdr_copy", header_copy},
    {"mailhdr_set_string_text", header_set<MAILHDR_FLD_SUBJECT, false>},
    {"mailhdr_set_value_text", header_set<MAILHDR_FLD_SUBJECT, true>},
    {"mailhdr_set_value_addrlist", header_set<MAILHDR_FLD_TO, true>},
    {"mailhdr_add_rectime", header_rectime},
    {"mailhdr_parse_fld_text", header_parse_fld<MAILHDR_FLD_SUBJECT>},
    {"mailhdr_parse_fld_addrlist", header_parse_fld<MAILHDR_FLD_TO>},
    {"mailhdr_fldnumber_match_addr", header_match<MAILHDR_FLD_FROM, kFromPattern, true>},
    {"mailhdr_fldnumber_match_addrlist", header_match<MAILHDR_FLD_TO, kToPattern, false>},
    {"mailhdr_fldnumber_match_text", header_match<MAILHDR_FLD_SUBJECT, kSubjectPattern, true>},
    {"mailhdr_fldname_match_other", header_name_match},
    {"mailhdr_get_headersize", header_size},
    {"mailhdr_cbuf_write", header_cbuf_write},
    {"mailhdr_compute_date", header_compute_date},
    {"mailhdr_mimedecode", header_mimedecode},
    {"mailhdr_mimedecode_folded_addresses", header_mimedecode_folded_addresses},
    {"mime_decode_body_plain_latin1_qp", body_decode<kPlainLatin1>},
    {"mime_decode_body_utf8_base64", body_decode<kUtf8Base64>},
    {"mime_decode_body_alternative", body_decode<kAlternative>},
    {"mime_decode_body_mixed_pdf", body_decode<kMixedPdf>},
    {"mime_decode_body_not_showable", body_decode<kNotShowableMail>},
    {"mime_decode_body_html_only", body_decode<kHtmlOnly>},
    {"mime_decode_body_nested_html", body_decode<kNested>},
    {"mime_decode_body_rfc2231_boundary", body_decode<kRfc2231Boundary>},
    {"mime_decode_body_type_without_slash", body_decode<kTypeWithoutSlash>},
    {"mime_qp_decode_body", decoder<qp_body, kQp>},
    {"mime_qp_decode_words", decoder<qp_words, kQp>},
    {"mime_base64_decode", decoder<mime_base64_decode, kBase64>},
    {"mime_decode_header_words", decoder<mime_decode_header_words, kWords>},
    {"utf8_convert_latin1", charset_convert<3, 8>},
    {"utf8_convert_latin9", charset_convert<11, 8>},
    {"utf8_convert_win1254", charset_convert<15, 8>},
    {"utf8_convert_utf8_grows", charset_convert<1, 0>},
    {"mb_decode_gb18030", multibyte_decode<mb_encoding::gb18030, kGbText>},
    {"mb_decode_iso_2022_jp", multibyte_decode<mb_encoding::iso_2022_jp, kJisText>},
    {"mb_decode_utf7", multibyte_decode<mb_encoding::utf7, kUtf7Text>},
    {"html_to_text", html_reduce},
    {"maild_parse_overview", overview<kOverviewReply, 1>},
    {"maild_parse_overview_error", overview<kErrorReply, 1>},
    {"maild_parse_body", body_reply<kBodyReply, 1>},
    {"maild_parse_body_error", body_reply<kBodyErrorReply, 0>},
};

class Sweep : public mailtest::MailTestP<Row> {};

// Both sweeps, each of which must have made at least one allocation fail
// (an operation that never allocates has no place in the table).
TEST_P(Sweep, EveryAllocationFails) {
    EXPECT_GT(mailtest::alloc_failure_sweep(GetParam().step, false), 1);
    EXPECT_GT(mailtest::alloc_failure_sweep(GetParam().step, true), 1);
}

INSTANTIATE_TEST_SUITE_P(Operations, Sweep, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &row) { return std::string(row.param.name); });

} // namespace
