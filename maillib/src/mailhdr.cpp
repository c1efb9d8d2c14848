#include "maillib.h"
extern "C" int mailhdr_init(void) { return 0; }
