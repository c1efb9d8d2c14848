// The length scan of the mail library's NUL-terminated entries, out of line
// and compiled as the library's sources on the benchmark's paths are (pinned
// to -O2, bench/mips/CMakeLists.txt): inlined into the driver, or built with
// a size build's flags, its loop would be counted in another form than the
// one the library runs.
#include <stddef.h>

#include "maillib_word.h"

size_t mipsbench_text_length(const char *text) { return mailword::text_length(text); }
