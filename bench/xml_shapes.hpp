// xml_shapes.hpp - the four document shapes of the XML benchmarks, shared by
// bench_xml (x86-64, against LuaExpat) and the instruction-count driver of
// the device (bench/mips/xml), so that both measure the same texts.
//
// Each shape appends one piece to a text from a fixed-seed generator; the
// caller repeats it until the text has the size it wants (document()). The
// text type needs add(const char *) and num(uint32_t) (the number in
// decimal); the generator below(n), a value in [0, n). No C++ runtime is
// used, so the driver links without one.
#ifndef XML_SHAPES_HPP
#define XML_SHAPES_HPP

#include <stddef.h>
#include <stdint.h>

namespace xml_shapes {

// Elements whose attributes are most of the text, in groups of ten.
template <class Rng, class Text>
void attrs(Rng &rng, Text &s) {
    s.add("<group n=\"");
    s.num(rng.below(1000));
    s.add("\">");
    for (int i = 0; i < 10; ++i) {
        s.add("<item id=\"");
        s.num(rng.below(1000000));
        s.add("\" kind=\"k");
        s.num(rng.below(9));
        s.add("\" name=\"Artikel ");
        s.num(rng.below(5000));
        s.add("\" lang=\"de\" price=\"");
        s.num(rng.below(10000));
        s.add(".50\" stock=\"");
        s.num(rng.below(100));
        s.add("\" flags=\"a b c\" updated=\"2026-12-");
        s.num(10 + rng.below(18));
        s.add("\"/>");
    }
    s.add("</group>\n");
}

// Paragraphs of text with an inline element now and then.
template <class Rng, class Text>
void text(Rng &rng, Text &s) {
    static constexpr const char *words[] = {"Die ", "Nachricht ", "wurde ", "am ", "Montag ", "gesendet ",
                                            "und ", "enth&#228;lt ", "einen ", "Anhang ", "&amp; ", "Text. "};
    s.add("<para id=\"");
    s.num(rng.below(100000));
    s.add("\">");
    int n = 60 + static_cast<int>(rng.below(120));
    for (int i = 0; i < n; ++i) {
        if (rng.below(100) < 2)
            s.add("<b>wichtig</b> ");
        s.add(words[rng.below(12)]);
    }
    s.add("</para>\n");
}

// One chain of elements 1000 levels deep.
template <class Rng, class Text>
void deep(Rng &rng, Text &s) {
    for (int i = 0; i < 1000; ++i) {
        s.add("<n l=\"");
        s.num(rng.below(10));
        s.add("\">");
    }
    for (int i = 0; i < 1000; ++i)
        s.add("</n>");
    s.add("\n");
}

// Small elements side by side under the root.
template <class Rng, class Text>
void wide(Rng &rng, Text &s) {
    s.add("<e id=\"");
    s.num(rng.below(1000000));
    s.add("\" v=\"x\"/>");
}

// A whole document of about `size` bytes: a declaration, a root element and
// pieces of one shape. size() of the text is its length so far.
template <class Rng, class Text, class Shape>
void document(Rng &rng, Text &s, size_t size, Shape shape) {
    s.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root version=\"2\">\n");
    while (s.size() < size)
        shape(rng, s);
    s.add("</root>\n");
}

} // namespace xml_shapes

#endif
