// The multi-byte decoders: each error class of the Encoding Standard's
// decoders (what U+FFFD stands for and how many bytes it consumes), the end
// of the text, and, where the reference is built, a comparison with
// encoding_rs on prose, random bytes and damaged prose.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "maillib_charset_index.h"
#include "maillib_utf8.h"
#include "tulcsock.h"

namespace {

// Decodes through mb_decode into a block that starts with `capacity`
// bytes (so that the growth path runs too) and holds `head` already.
std::string decode(mb_encoding e, const std::string &text, uint32_t capacity = 0, const std::string &head = "") {
  const charset_indexes &t = charset_indexes_get();
  // Zero stands for the usual start, worked out from the text's length; any other value is the
  // block's exact first size.
  if (capacity == 0)
    capacity = utf8_initial_capacity(static_cast<uint32_t>(text.size()));
  char *start = static_cast<char *>(slab_dmalloc(capacity, kUtf8Tag, __LINE__));
  if (!start)
    return "<no memory>";
  // The head goes in only when it is shorter than the block; otherwise nothing is copied and the
  // cursor stays at the start. A head of 5 bytes with a capacity of 1 would thus be missing from
  // the result.
  memcpy(start, head.data(), head.size() < capacity ? head.size() : 0);
  char *cursor = start + (head.size() < capacity ? head.size() : 0);
  std::string out;
  // Start, cursor and capacity go in by address because growing can move the block. After the call
  // only the updated values may be used.
  if (mb_decode(e, t, text.c_str(), static_cast<uint32_t>(text.size()), &start, &cursor, &capacity) == 0) {
    // The cursor must stay strictly below the capacity, because the closing NUL is stored at the
    // cursor and needs a byte of its own.
    EXPECT_LT(static_cast<uint32_t>(cursor - start), capacity);
    EXPECT_EQ(*cursor, '\0');
    // Taken by pointers and not as a C string, so that a NUL inside the output is kept, and from
    // the start, so that the head is part of the result.
    out.assign(start, cursor);
  } else {
    out = "<no memory>";
  }
  // Frees whatever block start names now, after success and failure alike, with the tag it was
  // allocated under.
  slab_cbcontext_free(start, kUtf8Tag, __LINE__);
  return out;
}

// A macro, so that it joins with the literals beside it. The joining happens after escapes are
// read, so in R "0" the digit is not taken into \xBD; the split literals in the cases below are
// there for the same reason.
#define R "\xEF\xBF\xBD"  // U+FFFD

struct Case {
  const char *name;
  mb_encoding encoding;
  // A std::string and not a pointer, because some inputs and outputs hold a NUL; those are built
  // with an explicit length.
  std::string input;
  std::string expected;
};

using E = mb_encoding;
using S = std::string;

// "Read again" means that the error does not swallow the byte that broke the sequence. In
// "gb_lead_digit_lead_lead", 81 30 81 wants a digit but meets 81: one U+FFFD is written and
// reading goes back to the 30. That gives "0", then 81 81 as one character, then "0", and the 81
// 30 cut off by the end gives one last U+FFFD. A consumed trail, as in B0 FF, disappears into its
// U+FFFD.
const Case kCases[] = {
    // gb18030 and GBK
    {"gb_two_byte", E::gb18030, "a\xB0\xA1" "b", "a\xE5\x95\x8A" "b"},
    {"gb_euro_byte", E::gb18030, "\x80", "\xE2\x82\xAC"},
    {"gb_four_byte_first", E::gb18030, "\x81\x30\x81\x30", "\xC2\x80"},
    {"gb_four_byte_bmp_last", E::gb18030, "\x84\x31\xA4\x39", "\xEF\xBF\xBF"},
    {"gb_four_byte_astral", E::gb18030, "\x90\x30\x81\x30\xE3\x32\x9A\x35", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"gb_four_byte_7457", E::gb18030, "\x81\x35\xF4\x37", "\xEE\x9F\x87"},
    {"gb_four_byte_in_the_gap", E::gb18030, "\x84\x31\xA5\x30x", R "x"},
    {"gb_four_byte_past_the_end", E::gb18030, "\xE3\x32\x9A\x36", R},
    {"gb_trail_ascii_read_again", E::gb18030, "\xB0\x7F\xB0 ", R "\x7F" R " "},
    {"gb_trail_ff_consumed", E::gb18030, "\xB0\xFFz", R "z"},
    {"gb_byte_ff", E::gb18030, "\xFF", R},
    {"gb_lead_at_end", E::gb18030, "a\xB0", "a" R},
    {"gb_lead_digit_at_end", E::gb18030, "\x81\x30", R},
    {"gb_lead_digit_lead_at_end", E::gb18030, "\x81\x30\x81", R},
    {"gb_lead_digit_other", E::gb18030, "\x81\x30 ", R "0 "},
    {"gb_lead_digit_lead_other", E::gb18030, "\x81\x30\x81 ", R "0" R " "},
    {"gb_lead_digit_lead_lead", E::gb18030, "\x81\x30\x81\x81\x30\x81\x30", R "0\xE4\xBA\x96" "0" R},
    {"gb_nul_inside", E::gb18030, S("\xB0\0x", 3), S(R "\0x", 5)},
    // Big5
    {"big5_two_byte", E::big5, "a\xA4\x40", "a\xE4\xB8\x80"},
    {"big5_letter_and_mark", E::big5, "\x88\x62\x88\x64\x88\xA3\x88\xA5",
     "\xC3\x8A\xCC\x84\xC3\x8A\xCC\x8C\xC3\xAA\xCC\x84\xC3\xAA\xCC\x8C"},
    {"big5_plane_2", E::big5, "\x87\x45\xC8\x7A", "\xF0\xA7\x89\xA7\xF0\xA0\x83\x8C"},
    {"big5_no_code_point", E::big5, "\xA3\xE2z", R "z"},
    {"big5_trail_ascii_read_again", E::big5, "\xA4\x20", R " "},
    {"big5_trail_out_of_range_consumed", E::big5, "\xA4\x80z", R "z"},
    {"big5_bytes_80_ff", E::big5, "\x80\xFF", R R},
    {"big5_lead_at_end", E::big5, "\xA4", R},
    // EUC-JP
    {"eucjp_jis0208", E::euc_jp, "\xA4\xA2", "\xE3\x81\x82"},
    {"eucjp_katakana", E::euc_jp, "\x8E\xB1", "\xEF\xBD\xB1"},
    {"eucjp_jis0212", E::euc_jp, "\x8F\xB0\xA1", "\xE4\xB8\x82"},
    {"eucjp_no_code_point", E::euc_jp, "\xA9\xA1z", R "z"},
    {"eucjp_katakana_ascii_read_again", E::euc_jp, "\x8E\x20", R " "},
    {"eucjp_katakana_out_of_range_consumed", E::euc_jp, "\x8E\xE0z", R "z"},
    {"eucjp_jis0212_ascii_read_again", E::euc_jp, "\x8F\xA1\x20", R " "},
    {"eucjp_jis0212_other_consumed", E::euc_jp, "\x8F\xA1\x8Ez", R "z"},
    {"eucjp_jis0212_at_end", E::euc_jp, "\x8F\xA1", R},
    {"eucjp_8f_then_ascii", E::euc_jp, "\x8F\x20", R " "},
    {"eucjp_trail_ascii", E::euc_jp, "\xA4\x41", R "A"},
    {"eucjp_bad_lead", E::euc_jp, "\x80\xA0\xFF", R R R},
    {"eucjp_lead_at_end", E::euc_jp, "\xA4", R},
    // Shift_JIS
    {"sjis_two_byte", E::shift_jis, "\x82\xA0", "\xE3\x81\x82"},
    {"sjis_katakana_and_80", E::shift_jis, "\xB1\x80", "\xEF\xBD\xB1\xC2\x80"},
    {"sjis_katakana_beside_leads", E::shift_jis, "\xC1\x40\xDF\xE0\x40", "\xEF\xBE\x81@\xEF\xBE\x9F\xE6\xBC\xBE"},
    {"sjis_private_use", E::shift_jis, "\xF0\x40\xF9\xFC", "\xEE\x80\x80\xEE\x9d\x97"},
    {"sjis_ibm_extension", E::shift_jis, "\xFA\x40", "\xE2\x85\xB0"},
    {"sjis_no_code_point", E::shift_jis, "\x85\x40z\x85\x80", R "@z" R},
    {"sjis_trail_ascii_read_again", E::shift_jis, "\x82\x7F\x82 ", R "\x7F" R " "},
    {"sjis_trail_out_of_range_consumed", E::shift_jis, "\x82\xFDz", R "z"},
    {"sjis_bad_bytes", E::shift_jis, "\xA0\xFD\xFE\xFF", R R R R},
    {"sjis_lead_at_end", E::shift_jis, "\x82", R},
    // EUC-KR
    {"euckr_ks_x_1001", E::euc_kr, "\xB0\xA1", "\xEA\xB0\x80"},
    {"euckr_extension", E::euc_kr, "\x81\x41", "\xEA\xB0\x82"},
    {"euckr_no_code_point", E::euc_kr, "\x81\x5B" "z\xC9\xA1", R "[z" R},
    {"euckr_trail_ascii_read_again", E::euc_kr, "\xB0\x20", R " "},
    {"euckr_trail_ff_consumed", E::euc_kr, "\xB0\xFFz", R "z"},
    {"euckr_bad_lead", E::euc_kr, "\x80\xFF", R R},
    {"euckr_lead_at_end", E::euc_kr, "\xB0", R},
    // ISO-2022-JP
    {"jis_kanji_and_back", E::iso_2022_jp, "\x1B$B\x30\x21\x1B(B a", "\xE4\xBA\x9C a"},
    {"jis_1978_kanji", E::iso_2022_jp, "\x1B$@\x30\x21", "\xE4\xBA\x9C"},
    {"jis_roman", E::iso_2022_jp, "\x1B(J\x5C\x7E" "a", "\xC2\xA5\xE2\x80\xBE" "a"},
    {"jis_katakana", E::iso_2022_jp, "\x1B(I\x31", "\xEF\xBD\xB1"},
    {"jis_katakana_newline", E::iso_2022_jp, "\x1B(I\n", R},
    {"jis_two_escapes", E::iso_2022_jp, "\x1B$B\x1B(Bx", R "x"},
    {"jis_escape_at_end", E::iso_2022_jp, "a\x1B", "a" R},
    {"jis_escape_half_at_end", E::iso_2022_jp, "\x1B(", R "("},
    {"jis_escape_unknown", E::iso_2022_jp, "\x1B(Zb", R "(Zb"},
    {"jis_escape_unknown_in_kanji", E::iso_2022_jp, "\x1B$B\x1B(Z\x30\x21", R R "\xE4\xBA\x9C"},
    {"jis_shift_bytes", E::iso_2022_jp, "\x0E\x0F\x80", R R R},
    {"jis_newline_in_kanji", E::iso_2022_jp, "\x1B$B\n", R},
    {"jis_lead_at_end", E::iso_2022_jp, "\x1B$B\x30", R},
    {"jis_trail_escape", E::iso_2022_jp, "\x1B$B\x30\x1B(Bx", R "x"},
    {"jis_trail_out_of_range_consumed", E::iso_2022_jp, "\x1B$B\x30\n\x30\x21", R "\xE4\xBA\x9C"},
    {"jis_no_code_point", E::iso_2022_jp, "\x1B$B\x29\x21", R},
    {"jis_escape_after_text_is_no_error", E::iso_2022_jp, "\x1B$B\x30\x21\x1B(B", "\xE4\xBA\x9C"},
    // UTF-7
    {"utf7_rfc_smiley", E::utf7, "Hi Mom -+Jjo--!", "Hi Mom -\xE2\x98\xBA-!"},
    {"utf7_rfc_japanese", E::utf7, "+ZeVnLIqe-", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
    {"utf7_rfc_run_ended_by_dot", E::utf7, "A+ImIDkQ.", "A\xE2\x89\xA2\xCE\x91."},
    {"utf7_plus_minus", E::utf7, "1 +- 1", "1 + 1"},
    {"utf7_surrogate_pair", E::utf7, "+2D3eAA-", "\xF0\x9F\x98\x80"},
    {"utf7_lone_high_surrogate", E::utf7, "+2D0-x", R "x"},
    {"utf7_lone_low_surrogate", E::utf7, "+3gA-", R},
    {"utf7_high_then_other", E::utf7, "+2D0AYQ-", R "a"},
    {"utf7_bits_left_not_zero", E::utf7, "+AGEB-", "a" R},
    {"utf7_zero_bits_left", E::utf7, "+AGE", "a"},
    {"utf7_plus_alone", E::utf7, "a+", "a" R},
    {"utf7_plus_before_other", E::utf7, "+!", R "!"},
    {"utf7_encoded_nul", E::utf7, "+AAAAYQ-", R "a"},
    {"utf7_eight_bit", E::utf7, "\xC3\xA9+AGE\xFF", R R "a" R},
};

// Adds nothing to the base; it only carries a Case to each test.
class MbDecode : public ::testing::TestWithParam<Case> {};

TEST_P(MbDecode, GivesTheStandardsOutput) {
  // Stops the case here when the encoding's tables are absent, so that a missing index file shows
  // as such and not as wrong output.
  ASSERT_TRUE(mb_available(GetParam().encoding, charset_indexes_get()));
  EXPECT_EQ(decode(GetParam().encoding, GetParam().input), GetParam().expected);
  // The same from a block of one byte, grown as the output needs.
  EXPECT_EQ(decode(GetParam().encoding, GetParam().input, 1), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MbDecode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

TEST(MbDecodeTables, WithoutTablesOnlyUtf7IsAvailable) {
  // All pointers null and all counts zero, the state of a program without an index file. UTF-7
  // passes because it computes its code points from base64 and looks nothing up.
  charset_indexes none;
  memset(&none, 0, sizeof none);
  for (E e : {E::gb18030, E::big5, E::euc_jp, E::iso_2022_jp, E::shift_jis, E::euc_kr})
    EXPECT_EQ(mb_available(e, none), 0) << int(e);
  EXPECT_EQ(mb_available(E::utf7, none), 1);
}

// A long text of errors (3 bytes out per byte in) and of characters grows
// the block from its usual start, and appends after what it holds.
TEST(MbDecodeTables, GrowsForTheWorstTextAndAppends) {
  // 11000 bytes of text become 24005: the head's 5, three for each of the 5000 error bytes, and
  // three for each of the 3000 two-byte characters. The result is more than twice the input.
  std::string text(5000, '\xFF');
  std::string expected = "head:";
  for (int i = 0; i < 5000; ++i)
    expected += R;
  for (int i = 0; i < 3000; ++i) {
    text += "\xB0\xA1";
    expected += "\xE5\x95\x8A";
  }
  EXPECT_EQ(decode(E::gb18030, text, utf8_initial_capacity(static_cast<uint32_t>(text.size())), "head:"), expected);
}

// UTF-7's densest output: each run holds a lone high surrogate and bits
// left over, and is closed by a byte from 0x80, so that one byte of text
// writes three U+FFFD. Shifted by a few bytes so that the driver's
// stretches end at each place of a run, from the usual start and from a
// block of one byte.
TEST(MbDecodeTables, Utf7RunsClosedWithErrorsStayInTheirRoom) {
  // One run is six bytes long, so shifts 0 to 5 bring each of its bytes to a given place in the
  // text once.
  for (int shift = 0; shift < 6; ++shift) {
    std::string text(static_cast<size_t>(shift), 'a'), expected = text;
    for (int i = 0; i < 2000; ++i) {
      // The base64 2D0A is the 24 bits D8 3D 00: a high surrogate with no partner, and eight bits
      // left over. Those bits are an error although they are zero, since fewer than six may be
      // left. With the byte 80 that makes three U+FFFD, nine bytes out for six in.
      text += "+2D0A\x80";
      expected += R R R;
    }
    EXPECT_EQ(decode(E::utf7, text), expected) << shift;
    EXPECT_EQ(decode(E::utf7, text, 1), expected) << shift;
    // Here the end of the text closes the run, so the error for the byte 80 drops out and two
    // remain.
    EXPECT_EQ(decode(E::utf7, text + "+2D0A"), expected + R R) << shift;
  }
}

#ifdef ENCODING_RS_REF
// ------------------------------------------------------- against encoding_rs

std::string run_reference(const char *mode, const char *label, const std::string &input) {
  // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/mb_reference_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0)
    return "<no temporary file>";
  // After a failed or short write the command is not started and the result is empty, so the
  // reference never decodes only part of the input.
  bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(fd);
  // popen gives a pipe in one direction only. The pipe carries the output, so the input comes from
  // the file through the shell's redirection.
  std::string command = std::string(ENCODING_RS_REF) + " " + mode + " " + label + " < " + path;
  std::string out;
  if (FILE *p = written ? popen(command.c_str(), "r") : nullptr) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
      out.append(buffer, n);
    // A non-zero exit status replaces whatever was read, so partial output is not taken for a
    // result.
    if (pclose(p) != 0)
      out = "<reference failed>";
  }
  unlink(path);
  return out;
}

struct Reference {
  // Names the encoding to the reference program, while the next field chooses the decoder under
  // test. "gbk" and "gb18030" differ for the reference but share one decoder here.
  const char *label;
  mb_encoding encoding;
  const char *prose;  // UTF-8
};

const Reference kReferences[] = {
    {"gbk", E::gb18030,
     "\xE4\xBB\x8A\xE5\xA4\xA9\xE4\xB8\x8B\xE5\x8D\x88\xE4\xB8\x89\xE7\x82\xB9\xE5\xBC\x80\xE4\xBC\x9A\xEF\xBC\x8C"
     "\xE8\xAF\xB7\xE5\xA4\xA7\xE5\xAE\xB6\xE5\x87\x86\xE6\x97\xB6\xE5\x88\xB0\xE5\x9C\xBA\xE3\x80\x82 Room 3, "
     "\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4\xE3\x80\x82\n\xE8\xB0\xA2\xE8\xB0\xA2\xEF\xBC\x81 \xE2\x82\xAC 12\n"},
    {"gb18030", E::gb18030,
     "\xE4\xBB\x8A\xE5\xA4\xA9\xE5\xBE\x88\xE5\xA5\xBD \xC3\xA9\xC3\xA0 \xF0\x9F\x98\x80 \xE1\xB8\xBF \xEF\xBF\xBF\n"},
    {"big5", E::big5,
     "\xE4\xBB\x8A\xE5\xA4\xA9\xE4\xB8\x8B\xE5\x8D\x88\xE4\xB8\x89\xE9\xBB\x9E\xE9\x96\x8B\xE6\x9C\x83\xEF\xBC\x8C"
     "\xE8\xAB\x8B\xE5\xA4\xA7\xE5\xAE\xB6\xE6\xBA\x96\xE6\x99\x82\xE5\x88\xB0\xE5\xA0\xB4\xE3\x80\x82\n"
     "\xE8\xAC\x9D\xE8\xAC\x9D\xEF\xBC\x81 \xF0\xA0\x83\x8C\n"},
    {"euc-jp", E::euc_jp,
     "\xE6\x98\x8E\xE6\x97\xA5\xE3\x81\xAE\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAF\xE5\x8D\x88\xE5\xBE\x8C\xE4\xB8\x89"
     "\xE6\x99\x82\xE3\x81\x8B\xE3\x82\x89\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\n\xEF\xBD\xB1\xEF\xBD\xB2 "
     "ok\n"},
    {"iso-2022-jp", E::iso_2022_jp,
     "\xE6\x98\x8E\xE6\x97\xA5\xE3\x81\xAE\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAF\xE5\x8D\x88\xE5\xBE\x8C\xE4\xB8\x89"
     "\xE6\x99\x82\xE3\x81\x8B\xE3\x82\x89\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\nRoom 3 \xC2\xA5 100\n"},
    {"shift_jis", E::shift_jis,
     "\xE6\x98\x8E\xE6\x97\xA5\xE3\x81\xAE\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAF\xE5\x8D\x88\xE5\xBE\x8C\xE4\xB8\x89"
     "\xE6\x99\x82\xE3\x81\x8B\xE3\x82\x89\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\n\xEF\xBD\xB1\xEF\xBD\xB2 "
     "\xE2\x85\xB0\n"},
    {"euc-kr", E::euc_kr,
     "\xEB\x82\xB4\xEC\x9D\xBC \xEC\x98\xA4\xED\x9B\x84 \xEC\x84\xB8 \xEC\x8B\x9C\xEC\x97\x90 \xED\x9A\x8C\xEC\x9D"
     "\x98\xEA\xB0\x80 \xEC\x9E\x88\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4. \xEA\xB0\x82\xEB\x98\xA0\n"},
};

class MbReference : public ::testing::TestWithParam<Reference> {};

TEST_P(MbReference, ProseDecodesToWhatWasEncoded) {
  const Reference &r = GetParam();
  // The reference makes the encoded bytes, so this test data does not depend on the code under
  // test.
  std::string bytes = run_reference("encode", r.label, r.prose);
  ASSERT_FALSE(bytes.empty());
  // Equal bytes would mean that nothing was encoded. The text for a failed reference gets past
  // this line, but it cannot decode to the prose below.
  ASSERT_NE(bytes, r.prose);
  EXPECT_EQ(decode(r.encoding, bytes), r.prose);
  // Checks the reference against itself: the prose must survive the round trip, or it would be
  // unfit as the expected value.
  EXPECT_EQ(run_reference("decode", r.label, bytes), r.prose);
}

// Random bytes: uniform, and drawn from the bytes that the encoding's
// sequences use (so that leads meet trails, escapes and ends), and the
// encoded prose with bytes changed, cut and doubled.
TEST_P(MbReference, AgreesOnRandomAndDamagedText) {
  const Reference &r = GetParam();
  // The seed is fixed, so each run and each encoding draws from the same sequence of numbers, and
  // a failing round can be repeated.
  std::mt19937 random(20270103);
  std::string prose = run_reference("encode", r.label, r.prose);
  static const char kSpecial[] = "\x1B$B(JI@\x80\x81\x8E\x8F\xA1\xFE\xFF\x30\x39\x40\x7E\x7F"
                                 "\xC8\x87\x88\xF0\xFA\xFD\x21\x0E\x0F\n ";
  // The length leaves out the literal's closing NUL. The pool holds the prose's own bytes beside
  // bytes from escapes, leads and range limits, which makes nearly valid sequences far more
  // frequent than uniform bytes do.
  const std::string pool = prose + std::string(kSpecial, sizeof kSpecial - 1);
  // The kinds take turns, 20 rounds each: round 0 is uniform, round 1 draws from the pool, round 2
  // damages the prose.
  for (int round = 0; round < 60; ++round) {
    std::string text;
    // From 1 to 600 bytes, so the text is never empty. Uniform bytes run from 1 to 255 and leave
    // out NUL.
    size_t n = 1 + random() % 600;
    for (size_t i = 0; i < n; ++i) {
      // Kind 2 adds nothing in this loop and gets its text below.
      int kind = round % 3;
      if (kind == 0)
        text += static_cast<char>(1 + random() % 255);
      else if (kind == 1)
        text += pool[random() % pool.size()];
    }
    if (round % 3 == 2) {
      // The prose twice over, with up to four bytes replaced (two draws may hit the same place),
      // then cut to between one byte and its full length, often in the middle of a sequence.
      text = prose + prose;
      for (int k = 0; k < 4; ++k)
        text[random() % text.size()] = static_cast<char>(1 + random() % 255);
      text.resize(random() % text.size() + 1);
    }
    std::string expected = run_reference("decode", r.label, text);
    // The first difference ends the test for this encoding, and the round number tells which text
    // it was.
    ASSERT_EQ(decode(r.encoding, text), expected) << "round " << round;
    ASSERT_EQ(decode(r.encoding, text, 1), expected) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(EncodingRs, MbReference, ::testing::ValuesIn(kReferences),
                         [](const ::testing::TestParamInfo<Reference> &p) {
                           // Test names may not hold a hyphen, so "iso-2022-jp" becomes
                           // "iso_2022_jp".
                           std::string n = p.param.label;
                           for (char &c : n)
                             c = (c == '-' ? '_' : c);
                           return n;
                         });
#endif

}  // namespace
