# The width of time_t that the libraries are built with, recorded in the
# generated header mail_time_bits.h (included by maillib.h and maildparse.h,
# installed with them), so that a caller built with another width fails to
# compile instead of reading wrong times.

include_guard(GLOBAL)
include(CheckTypeSize)

set(CMAKE_EXTRA_INCLUDE_FILES time.h)
# The libraries are C++: measure with the C++ compiler and its flags.
check_type_size(time_t MAIL_TIME_T_SIZE LANGUAGE CXX)
if(NOT MAIL_TIME_T_SIZE)
  message(FATAL_ERROR "cannot find the size of time_t")
endif()
math(EXPR MAIL_TIME_T_BITS "${MAIL_TIME_T_SIZE} * 8")

# Flags with which a C caller of this target gets another width, if any: the
# compile-must-fail test uses them (tests/time_bits).
set(MAIL_OTHER_TIME_T_FLAGS)
if(MAIL_TIME_T_SIZE EQUAL 4)
  set(CMAKE_REQUIRED_DEFINITIONS -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64)
  check_type_size(time_t MAIL_TIME_T_SIZE_TIME_BITS_64 LANGUAGE C)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(MAIL_TIME_T_SIZE_TIME_BITS_64 EQUAL 8)
    set(MAIL_OTHER_TIME_T_FLAGS -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64)
  endif()
else()
  set(CMAKE_REQUIRED_FLAGS -m32)
  check_type_size(time_t MAIL_TIME_T_SIZE_M32 LANGUAGE C)
  unset(CMAKE_REQUIRED_FLAGS)
  if(MAIL_TIME_T_SIZE_M32 EQUAL 4)
    set(MAIL_OTHER_TIME_T_FLAGS -m32)
  endif()
endif()
unset(CMAKE_EXTRA_INCLUDE_FILES)

set(MAIL_GENERATED_INCLUDEDIR ${PROJECT_BINARY_DIR}/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/mail_time_bits.h.in ${MAIL_GENERATED_INCLUDEDIR}/mail_time_bits.h @ONLY)
# Every target of the project that includes maillib.h or maildparse.h.
include_directories(BEFORE ${MAIL_GENERATED_INCLUDEDIR})
