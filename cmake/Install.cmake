# Install layout, as firmware builds expect it:
#   lib/                 the libraries with their sonames and symlinks
#   lib/lua/5.1/         the Lua C modules (where Debian keeps Lua 5.1 C modules)
#   include/             the public C headers, with the generated mail_time_bits.h
#   lib/pkgconfig/       maillib.pc, maildparse.pc
#   lib/cmake/maillib/   find_package(maillib): maillib::maillib, maillib::maildparse, ...
#   bin/, share/man/man1/  mailshow and its manual page
#   share/tiinterpreter/ texts.tdb, the stand-in text interpreter's sample texts
#
# MAIL_INSTALL_STAND_INS OFF leaves out the stand-ins of the device's closed
# libraries (libtulcsock.so.2 with tulcsock.h, libtiinterpreter.so with
# tiinterpreter.h and its texts), for an SDK that has the device's own: the
# package then finds libtulcsock there (maillib::tulcsock).

include(CMakePackageConfigHelpers)

option(MAIL_INSTALL_STAND_INS "Install the stand-ins of the device's closed libraries" ON)
set(MAIL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/maillib)
set(MAIL_INSTALL_LUADIR ${CMAKE_INSTALL_LIBDIR}/lua/5.1 CACHE STRING "Where the Lua 5.1 C modules go")

set(mail_libs)
set(mail_stand_ins)
foreach(t tulcsock maillib maildparse tiinterpreter)
  if(TARGET ${t})
    target_include_directories(${t} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    if(t MATCHES "^(tulcsock|tiinterpreter)$")
      list(APPEND mail_stand_ins ${t})
    else()
      list(APPEND mail_libs ${t})
    endif()
  endif()
endforeach()
if(MAIL_INSTALL_STAND_INS)
  list(APPEND mail_libs ${mail_stand_ins})
else()
  # The installed libraries link the SDK's libtulcsock, which the package
  # config finds as maillib::tulcsock.
  foreach(t IN LISTS mail_libs)
    get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(TRANSFORM links REPLACE "^tulcsock$" "$<BUILD_INTERFACE:tulcsock>")
      list(APPEND links "$<INSTALL_INTERFACE:maillib::tulcsock>")
      set_property(TARGET ${t} PROPERTY INTERFACE_LINK_LIBRARIES "${links}")
    endif()
  endforeach()
endif()
# Every installed library and Lua module finds the libraries it needs from
# its own folder (RUNPATH $ORIGIN; for the modules the library folder,
# $ORIGIN/../..), so that an installed prefix works wherever it is put and
# without LD_LIBRARY_PATH: a program linked with --as-needed (Debian's
# default) names only the libraries it calls itself, and the loader looks for
# the rest with the RUNPATH of the library that needs them. A dependency
# staged into the same library folder (Mini-XML in a firmware image) is found
# the same way. On the device, where all of it is in /usr/lib, the entry
# finds what the default path finds anyway.
# Either folder may be given absolute (a cache setting); a relative one is
# below the prefix.
foreach(d lua lib)
  if(d STREQUAL "lua")
    set(folder "${MAIL_INSTALL_LUADIR}")
  else()
    set(folder "${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE "${folder}")
    set(mail_${d}_full "${folder}")
  else()
    set(mail_${d}_full "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
endforeach()
file(RELATIVE_PATH mail_lua_to_libdir "${mail_lua_full}" "${mail_lib_full}")
string(REGEX REPLACE "/$" "" mail_lua_to_libdir "${mail_lua_to_libdir}")
foreach(t tulcsock maillib maildparse tiinterpreter)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endforeach()
foreach(t luaxml luatextdb)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/${mail_lua_to_libdir}")
  endif()
endforeach()

install(TARGETS ${mail_libs} EXPORT maillibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT devel)

install(FILES ${PROJECT_SOURCE_DIR}/maillib/include/maillib.h ${MAIL_GENERATED_INCLUDEDIR}/mail_time_bits.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET maildparse)
  install(FILES ${PROJECT_SOURCE_DIR}/maildparse/include/maildparse.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
if(MAIL_INSTALL_STAND_INS)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/include/tulcsock.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  if(TARGET tiinterpreter)
    install(FILES ${PROJECT_SOURCE_DIR}/platform/include/tiinterpreter.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    # Found beside the library (platform/tiinterpreter/CMakeLists.txt).
    install(FILES ${PROJECT_SOURCE_DIR}/platform/tiinterpreter/texts.tdb
            DESTINATION ${CMAKE_INSTALL_DATADIR}/tiinterpreter)
  endif()
endif()

# Lua modules: the versioned file and the name that require looks for
# (lib<name>.so, the namelink).
foreach(m luaxml luatextdb)
  if(TARGET ${m})
    install(TARGETS ${m} LIBRARY DESTINATION ${MAIL_INSTALL_LUADIR})
  endif()
endforeach()

install(EXPORT maillibTargets NAMESPACE maillib:: DESTINATION ${MAIL_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/maillibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/maillibConfig.cmake INSTALL_DESTINATION ${MAIL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/maillibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/maillibConfig.cmake ${PROJECT_BINARY_DIR}/maillibConfigVersion.cmake
        DESTINATION ${MAIL_INSTALL_CMAKEDIR})

# The .pc files find the prefix from their own place, so an installed tree
# can be moved (a firmware staging folder, a temporary prefix).
file(RELATIVE_PATH MAIL_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)

# The utility library in the .pc files. The stand-in is in the prefix. Without
# it, the SDK's is named: by its own .pc file where pkg-config finds one
# (Requires:), else by the folders of tulcsock.h (which maillib.h and
# maildparse.h include) and of the library, as found now.
set(MAIL_PC_REQUIRES "")
set(MAIL_PC_TULCSOCK_CFLAGS "")
set(MAIL_PC_TULCSOCK_LIBS "-ltulcsock")
if(NOT MAIL_INSTALL_STAND_INS)
  set(MAIL_TULCSOCK_PC_NAMES tulcsock libtulcsock CACHE STRING
      "pkg-config names under which the SDK may describe its libtulcsock")
  find_package(PkgConfig QUIET)
  foreach(name IN LISTS MAIL_TULCSOCK_PC_NAMES)
    if(PKG_CONFIG_EXECUTABLE AND NOT MAIL_PC_REQUIRES)
      execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --exists ${name} RESULT_VARIABLE missing)
      if(NOT missing)
        set(MAIL_PC_REQUIRES "Requires: ${name}")
        set(MAIL_PC_TULCSOCK_LIBS "")
      endif()
    endif()
  endforeach()
  if(NOT MAIL_PC_REQUIRES)
    find_path(mail_sdk_tulcsock_include tulcsock.h NO_CACHE)
    find_library(mail_sdk_tulcsock_library NAMES tulcsock libtulcsock.so.2 NO_CACHE)
    if(mail_sdk_tulcsock_include AND mail_sdk_tulcsock_library)
      get_filename_component(mail_sdk_tulcsock_libdir "${mail_sdk_tulcsock_library}" DIRECTORY)
      string(REGEX REPLACE "(.)/$" "\\1" mail_sdk_tulcsock_include "${mail_sdk_tulcsock_include}")
      set(MAIL_PC_TULCSOCK_CFLAGS "-I${mail_sdk_tulcsock_include}")
      set(MAIL_PC_TULCSOCK_LIBS "-L${mail_sdk_tulcsock_libdir} -ltulcsock")
    else()
      message(WARNING "MAIL_INSTALL_STAND_INS is OFF, but neither a tulcsock .pc file nor tulcsock.h and "
                      "libtulcsock were found (CMAKE_PREFIX_PATH): maillib.pc and maildparse.pc name no "
                      "folder of the SDK")
    endif()
  endif()
endif()
foreach(pc maillib maildparse)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
