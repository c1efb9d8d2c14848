// Complexity of the HTML reduction on hostile inputs: each input repeats one
// piece up to a given size, chosen so that the walk writes (almost) nothing
// and so never stops early at the output limit. Every family must grow
// linearly; a forward scan that does not remember what it proved (a closing
// STYLE tag that never comes, a tag name sought up to the next white space)
// shows as quadratic growth here.
//
// Run: bench_html --benchmark_filter=... ; the "_BigO" rows give the linear
// coefficient and the "_RMS" rows how well a straight line fits.
#include <benchmark/benchmark.h>

#include <string>

#include "maillib_html.h"
#include "tulcsock.h"

namespace {

std::string repeat_to(const std::string &piece, size_t bytes) {
    std::string s;
    s.reserve(bytes + piece.size());
    while (s.size() < bytes)
        s += piece;
    return s;
}

void run(benchmark::State &state, const std::string &piece, const std::string &end) {
    const std::string input = repeat_to(piece, static_cast<size_t>(state.range(0))) + end;
    for (auto _ : state) {
        char *block = html_to_text(input.c_str());
        benchmark::DoNotOptimize(static_cast<const char *>(block)); // input only: see bench_compare.hpp
        slab_cbcontext_free(block, kHtmlTag, __LINE__);
    }
    state.SetComplexityN(static_cast<int64_t>(input.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Each <style> without a closing tag asks whether one follows.
void BM_UnclosedStyle(benchmark::State &s) { run(s, "<style>", ""); }
void BM_UnclosedScript(benchmark::State &s) { run(s, "<script>", ""); }
// Comment openings without an end.
void BM_CommentOpenings(benchmark::State &s) { run(s, "<!--", ""); }
void BM_CommentsWithoutEnd(benchmark::State &s) { run(s, "<!-- >", ""); }
// Ampersands without a semicolon: each is dropped.
void BM_Ampersands(benchmark::State &s) { run(s, "&", ""); }
// Unclosed tags without white space: one level each, names bounded by ">".
void BM_UnclosedTags(benchmark::State &s) { run(s, "<a>", ""); }
// "<" without a ">": the first search reaches the end once.
void BM_OpenAngles(benchmark::State &s) { run(s, "<a", ""); }
// Closing tags of the parent: each is met twice, once by each level.
void BM_ParentClosings(benchmark::State &s) { run(s, "<a><b></a>", ""); }
// Deep nesting closed at the end: every level ends at its own closing tag.
void BM_NestedThenClosed(benchmark::State &s) {
    const size_t depth = static_cast<size_t>(s.range(0)) / 7;
    run(s, "<a>", repeat_to("</a>", depth * 4));
}
// Levels are read from the input: closing tags compared with long names, of
// the level (a mismatch at the first letter) and of its parent (a match
// through the whole name, which ends both levels).
void BM_ClosingsUnderLongNames(benchmark::State &s) { run(s, "<" + std::string(200, 'a') + "><b></c>", ""); }
void BM_ParentClosingsLongNames(benchmark::State &s) {
    const std::string a(100, 'a');
    run(s, "<" + a + "><" + std::string(100, 'b') + "></" + a + ">", "");
}
// Closing STYLE tags far away: later searches reuse the earlier answer.
void BM_StylesBeforeLateClosing(benchmark::State &s) { run(s, "<p><style>", "</style>"); }

constexpr int64_t kSmall = 1 << 12;
constexpr int64_t kLarge = 1 << 20;

#define HOSTILE(fn) BENCHMARK(fn)->RangeMultiplier(4)->Range(kSmall, kLarge)->Complexity(benchmark::oN)

HOSTILE(BM_UnclosedStyle);
HOSTILE(BM_UnclosedScript);
HOSTILE(BM_CommentOpenings);
HOSTILE(BM_CommentsWithoutEnd);
HOSTILE(BM_Ampersands);
HOSTILE(BM_UnclosedTags);
HOSTILE(BM_OpenAngles);
HOSTILE(BM_ParentClosings);
HOSTILE(BM_NestedThenClosed);
HOSTILE(BM_StylesBeforeLateClosing);
HOSTILE(BM_ClosingsUnderLongNames);
HOSTILE(BM_ParentClosingsLongNames);

} // namespace

BENCHMARK_MAIN();
