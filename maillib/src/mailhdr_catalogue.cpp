// Header field catalogue: the 54 field numbers with their names and types,
// the lookup of a name's number, the arrays by number that the rest of the
// unit reads, and the catalogue's own exported calls (start, end, numbers,
// names and types of fields). The bottom of the header unit with the record
// and line storage (mailhdr_lines.cpp): it calls nothing of the unit.

#include <string.h>

#include "mailhdr_internal.h"
#include "maillib_name_index.h"
#include "maillib_word.h"

namespace {

struct CatalogueEntry {
    const char *name; // null closes the catalogue
    int32_t number;
    int32_t type;
};

constexpr int32_t T = MAILHDR_FLDTYPE_TEXT;
constexpr int32_t TL = MAILHDR_FLDTYPE_TEXTLIST;
constexpr int32_t A = MAILHDR_FLDTYPE_ADDR;
constexpr int32_t AL = MAILHDR_FLDTYPE_ADDRLIST;

constexpr CatalogueEntry mailhdr_field_table[] = {
    {"Return-Path", 0, T},
    {"Received", 1, TL},
    {"Date", 2, T},
    {"From", 3, A},
    {"Subject", 4, T},
    {"Sender", 5, A},
    {"To", 6, AL},
    {"Cc", 7, AL},
    {"Reply-To", 8, AL},
    {"Resent-Reply-To", 9, AL},
    {"Resent-Sender", 10, A},
    {"Resent-From", 11, A},
    {"Resent-Date", 12, T},
    {"Resent-To", 13, AL},
    {"Resent-Cc", 14, AL},
    {"Bcc", 15, AL},
    {"Resent-Bcc", 16, AL},
    {"Message-Id", 17, T},
    {"Resent-Message-Id", 18, T},
    {"In-Reply-To", 19, T},
    {"References", 20, T},
    {"Keywords", 21, T},
    {"Comment", 22, T},
    {"Encrypted", 23, T},
    {"Apparently-To", 24, AL},
    {"Apparently-From", 25, A},
    {"Expires", 26, T},
    {"Mail-Reply-To", 27, AL},
    {"Mail-Followup-To", 28, AL},
    {"Supersedes", 29, T},
    {"Precedence", 30, T},
    {"Mime-Version", 31, T},
    {"Content-Type", 32, TL},
    {"X-Envelope-From", 33, A},
    {"X-Envelope-To", 34, AL},
    {"X-MOXRecTime", 35, T},
    {"X-MOXCtrl", 36, T},
    {"X-MOXId", 37, TL},
    {"X-MOXLocalGen", 38, T},
    {"X-MOXOnTour", 39, TL},
    {"X-MOXRelayed", 40, T},
    {"X-MOXAntiSpam", 41, T},
    {"X-MOXLocalAssing", 42, T},
    {"X-MOXLimit", 43, T},
    {"X-MOXExpurgate", 44, T},
    {"X-Priority", 45, T},
    {"X-AntiVir4Mox", 46, TL},
    {"Content-Transfer-Encoding", 47, T},
    {"Content-Disposition", 48, T},
    {"Content-Location", 49, T},
    {"X-MessageClass", 50, T},
    {"X-HasMapiAttachments", 51, T},
    {"X-MessageGuid", 52, T},
    {"Other:", 53, TL},
    {nullptr, 0, 0},
};

constexpr bool catalogue_is_complete() {
    bool seen[MAILHDR_FLD_COUNT] = {};
    int n = 0;
    for (const CatalogueEntry &e : mailhdr_field_table) {
        if (!e.name)
            break;
        if (e.number < 0 || e.number >= MAILHDR_FLD_COUNT || seen[e.number])
            return false;
        seen[e.number] = true;
        ++n;
    }
    return n == MAILHDR_FLD_COUNT;
}
static_assert(catalogue_is_complete(), "one catalogue entry for each field number");

// ------------------------------------------------------------- name index
//
// The name lookup runs for every header line, so instead of walking the
// catalogue it looks the name up in a name index built at compile time
// (maillib_name_index.h), whose value is 1 + the entry's place in the
// catalogue.

constexpr size_t kCatalogueNames = MAILHDR_FLD_COUNT;

struct CatalogueNames {
    name_index::Name name[kCatalogueNames];
};

constexpr CatalogueNames catalogue_names() {
    CatalogueNames names{};
    for (size_t i = 0; i < kCatalogueNames; ++i)
        names.name[i] = {mailhdr_field_table[i].name, static_cast<uint8_t>(i + 1)};
    return names;
}
constexpr CatalogueNames kCatalogueNameList = catalogue_names();

NAME_INDEX_DEFINE(kNameIndex, kCatalogueNameList.name, 128, 2, 4096);

// The names' lengths by place in the catalogue: the index keeps none, and a
// name's length is compared before its characters.
struct CatalogueLengths {
    uint8_t of[kCatalogueNames];
};

constexpr CatalogueLengths catalogue_lengths() {
    CatalogueLengths lengths{};
    for (size_t i = 0; i < kCatalogueNames; ++i)
        lengths.of[i] = static_cast<uint8_t>(name_index::length_of(mailhdr_field_table[i].name));
    return lengths;
}
constexpr CatalogueLengths kCatalogueLengths = catalogue_lengths();

// Every character of a catalogue name has the bit 0x20 set except the
// capital letters, and the names hold only letters, digits, "-" and ":". So
// a character c of a text equals a name's character n with letter case
// ignored exactly when c | 0x20 equals n | 0x20 and c is not below 0x20 (the
// characters 0x20 below a digit, "-" or ":" are control characters).
constexpr bool catalogue_chars_fold_by_bit() {
    for (size_t i = 0; mailhdr_field_table[i].name; ++i)
        for (const char *p = mailhdr_field_table[i].name; *p; ++p) {
            char c = *p;
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != ':')
                return false;
        }
    return true;
}
static_assert(catalogue_chars_fold_by_bit(), "catalogue names hold letters, digits, '-' and ':' only");

using mailword::load32;

// A catalogue name of length `len` against the first `len` characters of
// `text`, letter case ignored: four characters at a time, then one by one.
bool catalogue_name_equal(const char *name, const char *text, size_t len) {
    constexpr uint32_t kCase = 0x20202020u, kHigh = 0x80808080u;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        uint32_t t = load32(text + i);
        // A byte below 0x20 sets its high bit in t - kCase (and t has none
        // set where the name's would not match anyway).
        if (((t | kCase) ^ (load32(name + i) | kCase)) | ((t - kCase) & ~t & kHigh))
            return false;
    }
    for (; i < len; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if ((c | 0x20) != (static_cast<unsigned char>(name[i]) | 0x20) || c < 0x20)
            return false;
    }
    return true;
}

} // namespace

int32_t mailhdr_number_of(const char *text, size_t len) {
    if (len == 0)
        return MAILHDR_FLD_OTHER;
    auto equal = [](uint32_t value, const char *t, size_t n) {
        return kCatalogueLengths.of[value - 1] == n && catalogue_name_equal(mailhdr_field_table[value - 1].name, t, n);
    };
    uint32_t v = name_index::find(kNameIndex, kNameIndex_multiplier, text, len, equal);
    return v ? mailhdr_field_table[v - 1].number : MAILHDR_FLD_OTHER;
}

constinit const char *mailhdr_field_names[MAILHDR_FLD_COUNT] = {};
constinit int32_t mailhdr_field_types[MAILHDR_FLD_COUNT] = {};
constinit uint8_t mailhdr_field_name_lengths[MAILHDR_FLD_COUNT] = {};

bool mailhdr_name_equal(const char *a, const char *b) { return name_index::equal_folded(a, b); }

constinit int32_t mailhdr_debug_handle = -1;

extern "C" {

MAILHDR_COLD int mailhdr_init(void) {
    for (const CatalogueEntry *e = mailhdr_field_table; e->name; ++e) {
        if (static_cast<uint32_t>(e->number) >= MAILHDR_FLD_COUNT)
            break;
        mailhdr_field_types[e->number] = e->type;
        mailhdr_field_names[e->number] = e->name;
        mailhdr_field_name_lengths[e->number] = static_cast<uint8_t>(name_index::length_of(e->name));
    }
    if (mailhdr_debug_handle < 0)
        mailhdr_debug_handle = debug_gethandle("mailhdr");
    return 0;
}

void mailhdr_exit(void) {}

MAILHDR_COLD int32_t mailhdr_getfldnumber(const char *name) {
    if (!name)
        return MAILHDR_FLD_OTHER;
    return mailhdr_number_of(name, strlen(name));
}

MAILHDR_COLD int32_t mailhdr_getfldnumber_in_string(const char *text) {
    if (!text)
        return MAILHDR_FLD_OTHER;
    // The name is what stands before the first colon, cut at 2046 characters.
    size_t len = 0;
    while (len < 2046 && text[len] && text[len] != ':')
        ++len;
    return mailhdr_number_of(text, len);
}

MAILHDR_COLD const char *mailhdr_getfldname(int32_t number) {
    for (const CatalogueEntry *e = mailhdr_field_table; e->name; ++e)
        if (e->number == number)
            return e->name;
    return nullptr;
}

MAILHDR_COLD int32_t mailhdr_getfldtype(int32_t number) {
    return static_cast<uint32_t>(number) < MAILHDR_FLD_COUNT ? mailhdr_field_types[number] : 0;
}

} // extern "C"
