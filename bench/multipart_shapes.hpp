// multipart_shapes.hpp - hostile multipart bodies, shared by the complexity
// benchmark of body decoding (bench_mime_body, x86-64), the instruction-count
// driver of the device (bench/mips) and the body tests, so that all three
// decode the same bodies.
//
// Each shape repeats one piece up to the size asked for and ends with the one
// text part of the mail, a top-level text/plain part: to show it, the walk
// must pass over every piece. The text type needs add(const char *) and
// size(), the length so far. No C++ runtime is used, so the driver links
// without one.
#ifndef MULTIPART_SHAPES_HPP
#define MULTIPART_SHAPES_HPP

#include <stddef.h>
#include <stdint.h>

namespace multipart_shapes {

enum Shape {
    // Sibling multipart/mixed parts that share one inner boundary, which
    // never occurs: the measure the other shapes are held to.
    shared_boundary,
    // The same with a boundary of its own in each sibling, never occurring.
    own_boundary_mixed,
    // The same as multipart/alternative.
    own_boundary_alternative,
    // Sibling chains of 20 multiparts nested in one another, each level with
    // a boundary of its own, the innermost part an image.
    deep_nesting,
    // A multipart/digest of empty parts (each one a message without header
    // or text).
    empty_digest_parts,
    shape_count
};

inline const char *name(Shape s) {
    switch (s) {
    case shared_boundary:
        return "shared_boundary";
    case own_boundary_mixed:
        return "own_boundary_mixed";
    case own_boundary_alternative:
        return "own_boundary_alternative";
    case deep_nesting:
        return "deep_nesting";
    default:
        return "empty_digest_parts";
    }
}

// The mail's Content-Type field, as a header line.
inline const char *content_type(Shape s) {
    return s == empty_digest_parts ? "Content-Type: multipart/digest; boundary=d"
                                   : "Content-Type: multipart/mixed; boundary=b";
}

// What the display of each such mail shows: the final text part.
constexpr const char kShownText[] = "Text am Ende.";

// `n` as seven decimal digits into `out` (and a NUL).
inline void digits7(uint32_t n, char *out) {
    for (int i = 6; i >= 0; --i) {
        out[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    out[7] = '\0';
}

template <class Text>
void nested_open(Text &s, const char *boundary_line, const char *subtype, const char *id, const char *level) {
    s.add(boundary_line);
    s.add("\r\nContent-Type: multipart/");
    s.add(subtype);
    s.add("; boundary=z");
    s.add(id);
    s.add(level);
    s.add("\r\n\r\n");
}

// Piece number i of a shape.
template <class Text>
void piece(Shape shape, uint32_t i, Text &s) {
    char id[8];
    digits7(shape == shared_boundary ? 0 : i, id);
    switch (shape) {
    case shared_boundary:
    case own_boundary_mixed:
        nested_open(s, "--b", "mixed", id, "");
        return;
    case own_boundary_alternative:
        nested_open(s, "--b", "alternative", id, "");
        return;
    case deep_nesting: {
        char level[4] = {'_', '0', '1', '\0'};
        char line[16] = "--z";
        nested_open(s, "--b", "alternative", id, level);
        for (int j = 1; j < 20; ++j) {
            for (int k = 0; k < 7; ++k)
                line[3 + k] = id[k];
            line[10] = '_';
            line[11] = level[1];
            line[12] = level[2];
            line[13] = '\0';
            level[1] = static_cast<char>('0' + (j + 1) / 10);
            level[2] = static_cast<char>('0' + (j + 1) % 10);
            nested_open(s, line, "alternative", id, level);
        }
        s.add("--z");
        s.add(id);
        s.add(level);
        s.add("\r\nContent-Type: image/png\r\n\r\nx\r\n");
        return;
    }
    default:
        s.add("--d\r\n\r\n");
        return;
    }
}

// A whole body of about `size` bytes: pieces, then the text part and the
// closing boundary line of the top level.
template <class Text>
void body(Shape shape, size_t size, Text &s) {
    for (uint32_t i = 0; s.size() < size; ++i)
        piece(shape, i, s);
    const bool digest = shape == empty_digest_parts;
    s.add(digest ? "--d" : "--b");
    s.add("\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
    s.add(kShownText);
    s.add(digest ? "\r\n--d--\r\n" : "\r\n--b--\r\n");
}

} // namespace multipart_shapes

#endif
