// The instruction-count driver of the multi-byte decoders (the convention is
// in mipsbench.hpp): Chinese, Japanese and Korean prose in GBK, Big5,
// EUC-JP, ISO-2022-JP, Shift_JIS and EUC-KR, and a mostly English mail in
// GBK (bench_cjk_inputs.hpp), decoded
// by mb_decode as the library's callers use it (a fresh block of the
// initial capacity), beside a textbook decoder of the same charset: the
// standard's decoder written out a byte at a time, one state and one index
// lookup per character, into a block sized once for the worst case.
#include "bench_cjk_inputs.hpp"
#include "maillib_charset_index.h"
#include "maillib_utf8.h"
#include "mipsbench.hpp"

namespace {

using bench::Cjk;
using mipsbench::fail;
using mipsbench::region;

// Both decoders stop at n rather than at a NUL. The text comes from mipsbench::block, so cjk()
// releases it with free().
struct Input {
  char *text;
  size_t n;
};

// Stops the run on failure, so the result is never null; the caller releases it with
// slab_cbcontext_free. mb_decode gets the addresses of start, cursor and capacity, so the length
// is taken from their values after the call.
char *ours_decode(const charset_indexes &t, mb_encoding e, const Input &in, size_t *out_n) {
  uint32_t capacity = utf8_initial_capacity(static_cast<uint32_t>(in.n));
  char *start = static_cast<char *>(slab_dmalloc(capacity, "bench", __LINE__));
  char *cursor = start;
  if (!start || mb_decode(e, t, in.text, static_cast<uint32_t>(in.n), &start, &cursor, &capacity) != 0)
    fail("mb_decode failed", "cjk");
  *out_n = static_cast<size_t>(cursor - start);
  return start;
}

// ------------------------------------------------------ textbook decoders

unsigned char *put(unsigned char *w, uint32_t cp) {
  // The shortest UTF-8 form by range: 0x4E2D takes the three-byte branch and gives E4 B8 AD.
  // Nothing here checks for room; the callers' worst-case block provides it.
  if (cp < 0x80) {
    *w++ = static_cast<unsigned char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<unsigned char>(0xC0 | cp >> 6);
    *w++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<unsigned char>(0xE0 | cp >> 12);
    *w++ = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    *w++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<unsigned char>(0xF0 | cp >> 18);
    *w++ = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
    *w++ = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    *w++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  }
  return w;
}

// Both the U+FFFD that is written for bad input and the value by which a pair lookup reports
// failure.
constexpr uint32_t kError = 0xFFFD;

// The lead-byte charsets: per byte, with the lead kept as state; a trail
// that is ASCII after an error is handled again.
template <class Pair>
char *textbook_lead(const Input &in, size_t *out_n, uint32_t first_lead, uint32_t last_lead, Pair pair) {
  // Three bytes per input byte is the worst case: a lone bad byte becomes a three-byte U+FFFD,
  // while a pair gives at most four bytes for two. The 4 leaves room for the final NUL.
  unsigned char *out = static_cast<unsigned char *>(malloc(3 * in.n + 4));
  if (!out)
    return nullptr;
  unsigned char *w = out;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(in.text);
  // Zero means that no lead is pending, which works because every caller's first_lead is above
  // zero.
  uint32_t lead = 0;
  for (size_t i = 0; i < in.n; ++i) {
    uint32_t b = s[i];
    if (lead) {
      uint32_t cp = pair(lead, b);
      lead = 0;
      // Steps back so that the next turn reads the ASCII byte as itself: 0x81 0x20 in GBK gives
      // U+FFFD and then a space. A lead came before, so i is at least 1 here. A failed trail from
      // 0x80 up is consumed with its lead.
      if (cp == kError && b < 0x80)
        --i;
      w = put(w, cp);
    } else if (b < 0x80) {
      *w++ = static_cast<unsigned char>(b);
    } else if (b >= first_lead && b <= last_lead) {
      lead = b;
    } else {
      w = put(w, kError);
    }
  }
  // Input that ends after a lead still owes one U+FFFD.
  if (lead)
    w = put(w, kError);
  *w = 0;
  *out_n = static_cast<size_t>(w - out);
  return reinterpret_cast<char *>(out);
}

// A zero index entry means that the pair has no character.
uint32_t or_error(uint32_t cp) { return cp ? cp : kError; }

char *textbook(Cjk c, const charset_indexes &t, const Input &in, size_t *n) {
  switch (c) {
  case Cjk::gbk:  // two-byte GBK (the prose has no four-byte form)
  case Cjk::gbk_ascii:
    return textbook_lead(in, n, 0x81, 0xFE, [&t](uint32_t l, uint32_t b) {
      // Each lead has 190 trails, 63 below 0x7F and 127 above it; the larger offset closes the gap
      // at 0x7F. For D6 D0: 85 * 190 + 0xD0 - 0x41 = 16293.
      uint32_t off = b < 0x7F ? 0x40 : 0x41;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE))
        return or_error(index_entry(t.gb18030, (l - 0x81) * 190 + b - off));
      return kError;
    });
  case Cjk::big5:
    return textbook_lead(in, n, 0x81, 0xFE, [&t](uint32_t l, uint32_t b) {
      // 157 trails per lead: 63 from 0x40 and 94 from 0xA1, where 0xA1 - 0x62 = 63 continues the
      // first run. A4 A4 gives 35 * 157 + 66 = 5561.
      uint32_t off = b < 0x7F ? 0x40 : 0x62;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE)) {
        uint32_t p = (l - 0x81) * 157 + b - off;
        uint32_t cp = index_entry(t.big5, p);
        // The bitmap has one bit per index position, lowest bit first: position 5561 is bit 1 of
        // byte 695. A set bit adds 0x20000 to the entry. Zero is tested first, so that an empty
        // entry stays an error.
        return cp ? cp + ((t.big5_astral[p / 8] >> (p % 8) & 1) ? 0x20000 : 0) : kError;
      }
      return kError;
    });
  case Cjk::euc_jp:  // JIS X 0208 (the prose has no 0x8E, 0x8F forms)
    return textbook_lead(in, n, 0xA1, 0xFE, [&t](uint32_t l, uint32_t b) {
      // A grid of 94 by 94: B0 A1 gives 15 * 94 + 0 = 1410.
      if (b >= 0xA1 && b <= 0xFE)
        return or_error(index_entry(t.jis0208, (l - 0xA1) * 94 + b - 0xA1));
      return kError;
    });
  case Cjk::shift_jis:
    return textbook_lead(in, n, 0x81, 0xFC, [&t](uint32_t l, uint32_t b) {
      // The second lead offset joins the two lead ranges: 0x9F gives row 30 and 0xE0 row 31. With
      // 188 trails per lead, 88 9F gives 7 * 188 + 94 = 1410, the entry that EUC-JP reaches with
      // B0 A1.
      uint32_t off = b < 0x7F ? 0x40 : 0x41, lead_off = l < 0xA0 ? 0x81 : 0xC1;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC))
        return or_error(index_entry(t.jis0208, (l - lead_off) * 188 + b - off));
      return kError;
    });
  case Cjk::euc_kr:
    return textbook_lead(in, n, 0x81, 0xFE, [&t](uint32_t l, uint32_t b) {
      // The trails are one run of 190 without a gap, so one offset is enough: B0 A1 gives 47 * 190
      // + 96 = 9026.
      if (b >= 0x41 && b <= 0xFE)
        return or_error(index_entry(t.euc_kr, (l - 0x81) * 190 + b - 0x41));
      return kError;
    });
  case Cjk::iso_2022_jp: {
    // The standard's states ASCII, lead byte, trail byte, escape start and
    // escape (the prose switches only between ASCII and JIS X 0208).
    unsigned char *out = static_cast<unsigned char *>(malloc(3 * in.n + 4));
    if (!out)
      return nullptr;
    unsigned char *w = out;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(in.text);
    // state is what the next byte means; output remembers the character set in force, to return to
    // when an escape turns out to be invalid.
    enum { ascii, lead, trail, esc_start, esc } state = ascii, output = ascii;
    uint32_t l = 0;
    for (size_t i = 0; i < in.n; ++i) {
      uint32_t b = s[i];
      switch (state) {
      case ascii:
        if (b == 0x1B)
          state = esc_start;
        else
          w = b < 0x80 && b != 0x0E && b != 0x0F ? put(w, b) : put(w, kError);
        break;
      case lead:
        if (b == 0x1B) {
          state = esc_start;
        } else if (b >= 0x21 && b <= 0x7E) {
          l = b;
          state = trail;
        } else {
          w = put(w, kError);
        }
        break;
      case trail:
        // Set before the tests, because a trail ends the pair whether it is valid or not; only an
        // ESC overrides it, after the cut-off lead is reported as an error.
        state = lead;
        if (b == 0x1B) {
          state = esc_start;
          w = put(w, kError);
        } else {
          w = put(w, b >= 0x21 && b <= 0x7E ? or_error(index_entry(t.jis0208, (l - 0x21) * 94 + b - 0x21)) : kError);
        }
        break;
      case esc_start:
        if (b == 0x24 || b == 0x28) {
          // l is free to hold the escape's second byte, since no pair is open in this state.
          l = b;
          state = esc;
        } else {
          state = output;
          w = put(w, kError);
          // Only the ESC becomes an error; the byte after it is read again in the restored state.
          --i;
        }
        break;
      case esc:
        if (l == 0x28 && b == 0x42) {
          state = output = ascii;
        } else if (l == 0x24 && (b == 0x40 || b == 0x42)) {
          state = output = lead;
        } else {
          state = output;
          w = put(w, kError);
          // Both bytes after the ESC are read again: with the ESC at 10 and i at 12, i becomes 10
          // and the loop's increment moves it to 11.
          i -= 2;
        }
        break;
      }
    }
    // In the other three states a lead or an escape is unfinished, which counts as one error.
    if (state != ascii && state != lead)
      w = put(w, kError);
    *w = 0;
    *n = static_cast<size_t>(w - out);
    return reinterpret_cast<char *>(out);
  }
  default:
    return nullptr;
  }
}

void check_same(const char *task, const char *who, const char *ours, size_t ours_n, const char *theirs,
                size_t theirs_n) {
  // The lengths are compared before memcmp, so that it never reads past the shorter output.
  if (!ours || !theirs || ours_n != theirs_n || memcmp(ours, theirs, ours_n) != 0) {
    fprintf(stderr, "mipsbench: %s: the output of %s differs\n", task, who);
    exit(1);
  }
}

void cjk(mipsbench::Sizes sizes) {
  const charset_indexes &t = charset_indexes_get();
  size_t wanted[2] = {sizes.small, sizes.large};
  // kCjkCharsets is indexed by the enum's value, so its rows must keep the order of Cjk.
  for (int k = 0; k < static_cast<int>(Cjk::count); ++k) {
    Cjk c = static_cast<Cjk>(k);
    const bench::CjkCharset &cs = bench::kCjkCharsets[k];
    Input in[2];
    char *utf8 = mipsbench::block(2 * (wanted[1] + bench::kCjkSlack));
    size_t utf8_n = 0;
    for (int i = 0; i < 2; ++i) {
      in[i].text = mipsbench::block(wanted[i] + bench::kCjkSlack);
      in[i].n = bench::cjk_prose(c, t, in[i].text, wanted[i], i == 1 ? utf8 : nullptr, &utf8_n);
      if (in[i].n == 0)
        fail("no prose (is the charset table file beside the program?)", cs.name);
    }
    if (c == Cjk::gbk_ascii) {
      size_t high = 0;
      for (size_t i = 0; i < in[1].n; ++i)
        high += static_cast<unsigned char>(in[1].text[i]) >= 0x80;
      mipsbench::metric(cs.name, "input", "8bit_percent", 100.0 * static_cast<double>(high) / static_cast<double>(in[1].n));
    }
    size_t ours_n, peer_n;
    // Checked on the larger input before any region: first against the UTF-8 that the generator
    // wrote beside the prose, then against the textbook decoder.
    char *ours = ours_decode(t, cs.encoding, in[1], &ours_n);
    check_same(cs.name, "the prose's own UTF-8", ours, ours_n, utf8, utf8_n);
    char *theirs = textbook(c, t, in[1], &peer_n);
    check_same(cs.name, "the textbook decoder", ours, ours_n, theirs, peer_n);
    free(theirs);
    slab_cbcontext_free(ours, "bench", __LINE__);
    free(utf8);
    static const char *const kWho[] = {"ours", "textbook"};
    for (const char *who : kWho) {
      bool mine = who[0] == 'o';
      // Allocation and release are both inside the run, so the regions count them for either
      // decoder.
      auto run = [&](const Input &i) {
        size_t n;
        if (mine)
          slab_cbcontext_free(ours_decode(t, cs.encoding, i, &n), "bench", __LINE__);
        else
          free(textbook(c, t, i, &n));
      };
      // An uncounted run first, so that one-time costs such as binding the library calls stay out
      // of the regions.
      run(in[0]);
      long calls = 0;
      // calls keeps only the last value, that of the larger input.
      for (const Input &i : in)
        calls = region(cs.name, who, "B", i.n, [&] { run(i); });
      if (mine)
        mipsbench::metric(cs.name, who, "alloc_calls", static_cast<double>(calls));
    }
    for (Input &i : in)
      free(i.text);
  }
  // What a call costs beyond its bytes, as a short encoded word feels it:
  // the first phrase or two of each prose (about 32 bytes) per call.
  for (int k = 0; k < static_cast<int>(Cjk::count); ++k) {
    Cjk c = static_cast<Cjk>(k);
    const bench::CjkCharset &cs = bench::kCjkCharsets[k];
    Input word;
    word.text = mipsbench::block(32 + bench::kCjkSlack);
    word.n = bench::cjk_prose(c, t, word.text, 32);
    char task[96];
    // The label carries the length actually generated, which need not be 32.
    snprintf(task, sizeof task, "%s, %zu bytes a call", cs.name, word.n);
    for (int mine = 1; mine >= 0; --mine) {
      auto run = [&] {
        size_t n;
        if (mine)
          slab_cbcontext_free(ours_decode(t, cs.encoding, word, &n), "bench", __LINE__);
        else
          free(textbook(c, t, word, &n));
      };
      run();
      long calls = 0;
      // Three regions of one operation each, from which the reader of the output takes the median.
      for (int r = 0; r < 3; ++r)
        calls = region(task, mine ? "ours" : "textbook", "op", 1, run);
      if (mine)
        mipsbench::metric(task, "ours", "alloc_calls", static_cast<double>(calls));
    }
    free(word.text);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s SOURCE_FOLDER [smoke]\n", argv[0]);
    return 2;
  }
  cjk(mipsbench::sizes(argc, argv));
  fflush(stdout);
  return 0;
}
