// A shared object holding the table loader, for charset_index_placement.c:
// it reports what the loader found beside this object.
#include "maillib_charset_index.h"

extern "C" __attribute__((visibility("default"))) unsigned charset_index_probe() {
  const charset_indexes &t = charset_indexes_get();
  return t.gb18030_count + t.euc_kr_count;
}
