# The tests of the Windows program as a whole, run under Wine.
#
# The end-to-end tests start the program with posix_spawn and feed it through
# pipes, which a Windows build cannot do. So they are built for the build
# machine, in a build directory of their own (host/), and run mmlconv.exe
# under Wine through a two-line script, with the same expected bytes as on
# Linux.
include(ExternalProject)
ExternalProject_Add(mmlconv_host_end_to_end_tests
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${PROJECT_BINARY_DIR}/host
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DMMLCONV_BUILD_TESTS=ON
    -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target mmlconv_end_to_end_tests
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

# The Wine prefix the tests run in, created by the build (a few seconds, once)
# rather than by the first test, whose listing of its cases would time out.
# The windows test preset points WINEPREFIX there.
set(MMLCONV_WINEPREFIX ${PROJECT_BINARY_DIR}/wine CACHE PATH "Wine prefix for the tests")
add_custom_command(OUTPUT ${MMLCONV_WINEPREFIX}/system.reg
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${MMLCONV_WINEPREFIX} ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c exit
  COMMENT "Creating the Wine prefix ${MMLCONV_WINEPREFIX}"
  VERBATIM)
add_custom_target(mmlconv_wine_prefix ALL DEPENDS ${MMLCONV_WINEPREFIX}/system.reg)

set(MMLCONV_UNDER_WINE ${PROJECT_BINARY_DIR}/mmlconv-under-wine)
file(GENERATE OUTPUT ${MMLCONV_UNDER_WINE}
  CONTENT "#!/bin/sh\nexec '${CMAKE_CROSSCOMPILING_EMULATOR}' '$<TARGET_FILE:mmlconv>' \"$@\"\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

add_test(NAME end_to_end.wine COMMAND ${PROJECT_BINARY_DIR}/host/tests/mmlconv_end_to_end_tests)
set_tests_properties(end_to_end.wine PROPERTIES
  ENVIRONMENT "MMLCONV_PROGRAM=${MMLCONV_UNDER_WINE};MMLCONV_UNDER_WINE=1"
  TIMEOUT 600)

# The program at a console: Wine's console on a pseudo-terminal.
add_test(NAME console.wine COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine_console_test
  ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:mmlconv>)
set_tests_properties(console.wine PROPERTIES TIMEOUT 300)

# The program needs no DLL beyond those every Windows has.
add_test(NAME imports.windows COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_imports_test ${CMAKE_OBJDUMP}
  $<TARGET_FILE:mmlconv>)

# The ZIP that cpack makes, checked once it is made: the windows workflow
# runs this test alone after its package step (test preset windows-zip); the
# test preset windows leaves it out.
add_test(NAME zip.windows COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_zip_test ${PROJECT_BINARY_DIR}
  ${PROJECT_VERSION} ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(zip.windows PROPERTIES LABELS zip TIMEOUT 300)
