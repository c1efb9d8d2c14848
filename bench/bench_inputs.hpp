// The inputs of the benchmarks, made by a fixed-seed generator: the same
// bytes on every machine and in every program that measures with them (the
// Google Benchmark programs on the host, the instruction-count driver of
// bench/mips/ on the device's instruction set). Header-only and free of the
// C++ runtime (no allocation, no exceptions): each generator writes into a
// block the caller provides and returns the length written.
#ifndef BENCH_INPUTS_HPP
#define BENCH_INPUTS_HPP

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace bench {

// A small fixed-seed generator (xorshift64*), the same on every machine.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed ? seed : 1) {}
    uint64_t next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return s_ * 0x2545F4914F6CDD1DULL;
    }
    // A value in [0, n).
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) % n); }
    // True with the given percentage.
    bool percent(uint32_t p) { return below(100) < p; }

private:
    uint64_t s_;
};

constexpr size_t kMiB = size_t{1} << 20;

// Room a generator that ends on a whole word or line may write past the size
// asked for.
constexpr size_t kInputSlack = 128;

// Random bytes in base64, 76 characters and CRLF per line, whole lines up to
// at least `size` bytes. The length is base64_input_length(size).
constexpr size_t base64_input_length(size_t size) { return (size + 77) / 78 * 78; }
inline size_t base64_input(char *out, size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Rng rng(64);
    size_t n = 0;
    while (n < size) {
        for (int i = 0; i < 76; ++i)
            out[n++] = alphabet[rng.below(64)];
        out[n++] = '\r';
        out[n++] = '\n';
    }
    return n;
}

// Appends a word of a list and a blank; breaks the line (soft "=" CRLF, or a
// hard CRLF now and then) before a word that would pass column 75.
inline size_t append_word(char *out, size_t n, size_t *column, const char *word, const char *line_break) {
    size_t len = strlen(word) + 1;
    if (*column + len > 75) {
        size_t b = strlen(line_break);
        memcpy(out + n, line_break, b);
        n += b;
        *column = 0;
    }
    memcpy(out + n, word, len - 1);
    out[n + len - 1] = ' ';
    *column += len;
    return n + len;
}

// German-looking text in quoted-printable: words, about one accented letter
// in twenty written as "=XX", soft breaks at 76 and a hard break now and then.
// Writes at least `size` bytes, at most size + kInputSlack.
inline size_t qp_input(char *out, size_t size) {
    static constexpr const char *words[] = {"der", "Mail", "und", "Gr=FC=DFe", "f=FCr", "Nachricht",
                                            "am",  "Montag", "=E4hnlich", "Bitte", "sch=F6n", "Termin"};
    Rng rng(2045);
    size_t n = 0, column = 0;
    while (n < size) {
        const char *w = words[rng.below(12)];
        // The break is drawn only when one is due, as the generator always did.
        size_t len = strlen(w) + 1;
        const char *brk = column + len > 75 ? (rng.percent(20) ? "\r\n" : "=\r\n") : "";
        n = append_word(out, n, &column, w, brk);
    }
    return n;
}

// Printable ASCII with 30 % of the bytes from 0xA0 to 0xFF; exactly `size`.
inline size_t eight_bit_input(char *out, size_t size, uint64_t seed) {
    Rng rng(seed);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(rng.percent(30) ? 0xA0 + rng.below(96) : 0x20 + rng.below(95));
    return size;
}

// German prose in ISO-8859-1, lines of at most 75 columns ending in CRLF: the
// words of everyday mail, about 3 % of the bytes from 0x80 up (the umlauts
// and the sharp s). Writes at least `size` bytes, at most size + kInputSlack.
inline size_t german_prose(char *out, size_t size) {
    static constexpr const char *words[] = {
        "Sehr",   "geehrte",  "Damen",   "und",    "Herren,", "vielen",  "Dank",     "f\xFCr",
        "Ihre",   "Nachricht", "vom",    "Montag.", "Wir",    "haben",   "die",      "Unterlagen",
        "gepr\xFC" "ft",  "und",  "werden", "Ihnen",  "bis",     "Freitag", "eine",     "Antwort",
        "schicken.", "k\xF6nnen", "rufen",  "Sie",    "uns",     "an,",     "wenn",     "Sie",
        "Fragen", "h\xE4tten.", "Mit",     "freundlichen", "Gr\xFC\xDF" "en", "aus", "M\xFCnchen", "der",
        "Termin", "ist",      "am",      "Dienstag", "um",     "\xFC" "ber",    "Uhr",      "im",
        "B\xFCro", "der",     "Firma",   "das",    "Angebot", "gilt",    "noch",     "zwei",
        "Wochen.", "sch\xF6nen", "Tag",  "noch",   "m\xF6" "chten",     "bis",     "bald",     "\xE4" "hnlich",
    };
    constexpr uint32_t count = sizeof words / sizeof words[0];
    Rng rng(1252);
    size_t n = 0, column = 0;
    while (n < size)
        n = append_word(out, n, &column, words[rng.below(count)], "\r\n");
    return n;
}

// A header of twenty fields, some folded over several lines, some with
// encoded words, its last field padded to bring it to 2 KiB (2048 bytes, CRLF
// line ends). `out` holds kHeader20FieldsLength bytes and a NUL.
constexpr size_t kHeader20FieldsLength = 2048;
inline size_t header_20_fields(char *out) {
    static constexpr char fields[] =
        "Return-Path: <anna.schmidt@example.de>\r\n"
        "Delivered-To: bernd@example.org\r\n"
        "Received: from mx.example.org (mx.example.org [192.0.2.25])\r\n"
        "\tby mail.example.org (Postfix) with ESMTPS id 4B2C31A0F3\r\n"
        "\tfor <bernd@example.org>; Thu, 13 Feb 2020 23:32:07 +0100 (CET)\r\n"
        "Received: from [198.51.100.7] (port=51234 helo=laptop.example.de)\r\n"
        "\tby mx.example.org with esmtpsa (TLS1.3) id 1j2KxY-0004aB-Qm\r\n"
        "\tfor bernd@example.org; Thu, 13 Feb 2020 23:32:06 +0100\r\n"
        "Received: by laptop.example.de (sendmail) id 01DMW5x9012345;\r\n"
        "\tThu, 13 Feb 2020 23:32:05 +0100\r\n"
        "Date: Thu, 13 Feb 2020 23:32:05 +0100\r\n"
        "From: =?ISO-8859-1?Q?Anna_M=FCller-Schmidt?= <anna.schmidt@example.de>\r\n"
        "To: Bernd Meier <bernd@example.org>, =?UTF-8?B?SsO8cmdlbiBLcmF1w59l?= <j.krause@example.net>\r\n"
        "Cc: team@example.org\r\n"
        "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus_M=FCnchen_und_die_Unterlagen_f=FCr?=\r\n"
        " =?ISO-8859-1?Q?_das_Treffen_am_Montag?=\r\n"
        "Message-ID: <20200213223205.GA12345@laptop.example.de>\r\n"
        "In-Reply-To: <87zhfsaq2x.fsf@example.org>\r\n"
        "References: <87zhfsaq2x.fsf@example.org>\r\n"
        "\t<20200212101010.GB777@laptop.example.de>\r\n"
        "\t<5E43D1A2.4030509@example.net>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=ISO-8859-1; format=flowed\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "User-Agent: Mutt/1.10.1 (2018-07-13)\r\n"
        "Reply-To: Anna Schmidt <anna@example.de>\r\n"
        "Organization: Beispiel GmbH\r\n"
        "X-Spam-Status: No, score=-2.9 required=5.0 tests=ALL_TRUSTED,BAYES_00,\r\n"
        "\tDKIM_SIGNED,DKIM_VALID autolearn=ham autolearn_force=no version=3.4.2\r\n"
        "List-Id: Team discussion <team.example.org>\r\n"
        "X-Comment: ";
    constexpr size_t n = sizeof fields - 1;
    static_assert(n + 2 < kHeader20FieldsLength);
    memcpy(out, fields, n);
    memset(out + n, 'x', kHeader20FieldsLength - 2 - n);
    memcpy(out + kHeader20FieldsLength - 2, "\r\n", 3);
    return kHeader20FieldsLength;
}

// The RFC 822 dates of the date benchmarks: eight forms, six of which are
// read by both our parser and GMime's (ours refuses the year 1994, outside
// 2006 to 2100, and a time without seconds).
inline constexpr const char *kDates[] = {
    "Tue, 15 Nov 1994 08:12:31 GMT",   "Thu, 13 Feb 2020 23:32:05 +0100",
    "13 Feb 2020 23:32 -0800 (PST)",   "Mon, 2 Jan 2006 15:04:05 +0000",
    "Fri, 29 Feb 2008 12:00:00 EST",   "Sun, 31 Dec 2023 23:59:59 +1400",
    "Wed, 1 Jul 2015 06:30:00 -0330",  "Sat, 09 Mar 2019 10:11:12 +0200 (CEST)",
};

} // namespace bench

#endif
