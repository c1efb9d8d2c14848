// The multi-byte decoders beside glibc iconv on the same Chinese, Japanese
// and Korean prose and a mostly English mail (bench_cjk_inputs.hpp, 1 MiB
// each): ours as the library's callers use it (a fresh block of the initial
// capacity per run), iconv with its descriptor opened once and a block of
// the same capacity per run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#if __has_include(<iconv.h>)
#include <iconv.h>
// Set only when the header exists. An undefined name counts as 0 in #if, so elsewhere the iconv
// function and its registration both drop out.
#define BENCH_HAVE_ICONV 1
#endif

#include "bench_cjk_inputs.hpp"
#include "maillib_charset_index.h"
#include "maillib_utf8.h"
#include "tulcsock.h"

namespace {

struct Prose {
  std::string text, utf8;
};

// Builds the text of kind k on first use and keeps it, so both benchmarks of a kind read the same
// bytes. An empty text means that cjk_prose returned 0; the next call then tries again. k must be
// below Cjk::count.
const Prose &prose(int k) {
  static Prose cache[static_cast<int>(bench::Cjk::count)];
  Prose &p = cache[k];
  if (p.text.empty()) {
    // A two-byte character becomes three bytes of UTF-8, a growth of 1.5, so twice the room is
    // enough.
    std::vector<char> text(bench::kMiB + bench::kCjkSlack), utf8(2 * (bench::kMiB + bench::kCjkSlack));
    size_t m = 0;
    size_t n = bench::cjk_prose(static_cast<bench::Cjk>(k), charset_indexes_get(), text.data(), bench::kMiB,
                                utf8.data(), &m);
    p.text.assign(text.data(), n);
    p.utf8.assign(utf8.data(), m);
  }
  return p;
}

void ours(benchmark::State &state, int k) {
  const Prose &p = prose(k);
  if (p.text.empty()) {
    state.SkipWithError("no charset tables beside the program");
    return;
  }
  const charset_indexes &t = charset_indexes_get();
  auto n = static_cast<uint32_t>(p.text.size());
  for (auto _ : state) {
    uint32_t capacity = utf8_initial_capacity(n);
    char *start = static_cast<char *>(slab_dmalloc(capacity, "bench", __LINE__));
    char *cursor = start;
    // start, cursor and capacity go in by address, so the length and the free below use their
    // values after the call.
    int r = mb_decode(bench::kCjkCharsets[k].encoding, t, p.text.c_str(), n, &start, &cursor, &capacity);
    // Compares the length, not the bytes, which keeps the cost inside the timed loop constant.
    if (r != 0 || static_cast<size_t>(cursor - start) != p.utf8.size()) {
      state.SkipWithError("the output is not the prose's UTF-8");
      slab_cbcontext_free(start, "bench", __LINE__);
      break;
    }
    benchmark::DoNotOptimize(start);
    slab_cbcontext_free(start, "bench", __LINE__);
  }
  // The rate counts bytes of the source charset, not of the UTF-8 written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

#if BENCH_HAVE_ICONV
void with_iconv(benchmark::State &state, int k) {
  const Prose &p = prose(k);
  iconv_t cd = iconv_open("UTF-8", bench::kCjkCharsets[k].iconv_name);
  if (p.text.empty() || cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("no prose or no iconv converter");
    return;
  }
  size_t capacity = utf8_initial_capacity(static_cast<uint32_t>(p.text.size()));
  for (auto _ : state) {
    char *out = static_cast<char *>(malloc(capacity));
    char *inp = const_cast<char *>(p.text.data());
    // iconv advances this pointer, so out keeps the block's start for free.
    char *outp = out;
    size_t inleft = p.text.size(), outleft = capacity - 1;
    // Puts the shared descriptor back in its initial state; ISO-2022-JP carries a shift state that
    // could otherwise pass from one run to the next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out);
    free(out);
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.text.size()));
}
#endif

}  // namespace

int main(int argc, char **argv) {
  for (int k = 0; k < static_cast<int>(bench::Cjk::count); ++k) {
    std::string task = std::string("cjk/") + bench::kCjkCharsets[k].name;
    benchmark::RegisterBenchmark((task + "/ours").c_str(), ours, k)->Unit(benchmark::kMicrosecond);
#if BENCH_HAVE_ICONV
    benchmark::RegisterBenchmark((task + "/iconv").c_str(), with_iconv, k)->Unit(benchmark::kMicrosecond);
#endif
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
