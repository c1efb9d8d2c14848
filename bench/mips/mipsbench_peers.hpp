// The peers of the instruction-count driver: the textbook byte loops, one
// table lookup per input byte, compiled with the same compiler and flags as
// the libraries. They are what a decoder written plainly costs on the device,
// the floor that word-at-a-time code has to beat there. Each takes its
// input's length (as a stream decoder's step does) and returns a malloc'd
// block of its output with a terminating NUL, or null when memory runs out.
#ifndef MIPSBENCH_PEERS_HPP
#define MIPSBENCH_PEERS_HPP

#include <stddef.h>
#include <stdint.h>

namespace peer {

// Base64: every four alphabet characters give three bytes, everything else
// is passed over.
char *base64_decode(const char *in, size_t n, size_t *out_length);
// Quoted-printable: "=" and two hexadecimal digits give a byte, "=" CR LF
// (a soft line break) nothing, every other byte itself.
char *qp_decode(const char *in, size_t n, size_t *out_length);

// A single-byte charset as a table per byte: the UTF-8 form of each byte
// value, {b0, b1, b2, length}.
struct Charset {
    uint8_t utf8[256][4];
};
// The table of a charset code of the mail library (3 ISO-8859-1, 4
// ISO-8859-2, 14 windows-1252, ...): the library's generated table of that
// code; false for a code converted otherwise.
bool charset_table(int32_t code, Charset *table);
char *charset_to_utf8(const Charset &table, const char *in, size_t n, size_t *out_length);

} // namespace peer

#endif
