# What each library may cost a firmware image: the stripped file on disk, in
# bytes. Checked by a test in the MIPS builds (where the device's sizes are);
# scripts/mips-sizes.sh reads the same rows for docs/mips-sizes.md. Each test
# also prints the bytes left before the file's next 4 KiB page. The native
# build has the same tests as an estimate: they print the native figures
# (`ctest -L size -V`) and leave the budgets, which are the device's, to the
# MIPS builds.
if(NOT MAIL_BUILD_TESTS OR MAIL_SANITIZE OR (CMAKE_CROSSCOMPILING AND NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^mips"))
  return()
endif()

# mail_size_budget(TARGET <target> FILE <file name> BYTES <n>)
function(mail_size_budget)
  cmake_parse_arguments(B "" "TARGET;FILE;BYTES" "" ${ARGN})
  if(NOT TARGET ${B_TARGET})
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(check -DBUDGET=${B_BYTES})
  else()
    set(check "-DNOTE=native estimate, the MIPS build's budget is ${B_BYTES}")
  endif()
  add_test(NAME ${B_TARGET}.size
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${B_TARGET}> -DNAME=${B_FILE} ${check}
            -DSTRIP=${CMAKE_STRIP} -DOUT=${CMAKE_BINARY_DIR}/CMakeFiles/stripped
            -DPAGE_ROOM=${PROJECT_SOURCE_DIR}/scripts/page-room.sh -P ${PROJECT_SOURCE_DIR}/cmake/CheckSize.cmake)
  set_tests_properties(${B_TARGET}.size PROPERTIES LABELS size)
endfunction()

mail_size_budget(TARGET maillib FILE libmaillib.so.2 BYTES 77824)          # 76 KiB
mail_size_budget(TARGET maildparse FILE libmaildparse.so.1 BYTES 16384)    # 16 KiB
mail_size_budget(TARGET luaxml FILE libluaxml.so.1 BYTES 14336)            # 14 KiB, about 5 of them the attribute limit
mail_size_budget(TARGET luatextdb FILE libluatextdb.so.1 BYTES 8192)       # 8 KiB
mail_size_budget(TARGET tulcsock FILE libtulcsock.so.2 BYTES 28672)        # 28 KiB, stand-in
mail_size_budget(TARGET tiinterpreter FILE libtiinterpreter.so BYTES 28672) # 28 KiB, stand-in
