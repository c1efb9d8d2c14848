// Internal interface of the date unit: the number reader of the date parser.
// The unit takes no memory; its only state is the display ring.
#ifndef MAILLIB_DATE_H
#define MAILLIB_DATE_H

#include <stdint.h>

#include "maillib.h"

// What date_read_number gives for a null text or one shorter than asked.
inline constexpr int32_t kDateNumberFail = 2147483647;

// Reads the first n characters of `text` as a decimal number the way atoi
// does (leading white space, one sign, digits up to the first non-digit; no
// digits read as 0). Never looks at text[n] or beyond. kDateNumberFail for a
// null text or one that ends within its first n characters.
int32_t date_read_number(const char *text, int n);

#endif
