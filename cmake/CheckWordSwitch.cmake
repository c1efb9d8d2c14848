# Checks that the mail library's sources and table generators choose a word
# width only through MAILLIB_WORD_BITS (maillib_word.h, the one place that
# derives it from the target): a unit that tested the pointer width itself
# would keep its 64-bit path in a host build with the word forced to 32 bits,
# and hand 64-bit values to the 32-bit helpers there.
# -DSOURCE_DIR=<project source folder>
file(GLOB files ${SOURCE_DIR}/maillib/src/*.cpp ${SOURCE_DIR}/maillib/src/*.h ${SOURCE_DIR}/tools/gen_*.py)
set(width_test "UINTPTR_MAX|INTPTR_MAX|__LP64__|_LP64|__SIZEOF_POINTER__|__SIZEOF_LONG__|__WORDSIZE|__x86_64__|sizeof\\((void ?\\*|uintptr_t|size_t|long)\\)")
set(found)
foreach(f IN LISTS files)
  get_filename_component(name ${f} NAME)
  if(name STREQUAL "maillib_word.h")
    continue()
  endif()
  file(STRINGS ${f} lines REGEX "${width_test}")
  foreach(line IN LISTS lines)
    list(APPEND found "${name}: ${line}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "width tested outside MAILLIB_WORD_BITS:\n  ${text}")
endif()
list(LENGTH files n)
message(STATUS "${n} files choose the word width through MAILLIB_WORD_BITS only")
