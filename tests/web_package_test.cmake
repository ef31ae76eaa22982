# Checks that web/package.json, and its lock file, carry the project's
# version (project(... VERSION ...) in CMakeLists.txt) and the license that
# LICENSE states, so the page's package never drifts from the programs'.
#
#   cmake -DSOURCE_DIR=... -DVERSION=1.1.0 -P web_package_test.cmake
file(STRINGS ${SOURCE_DIR}/LICENSE license_title LIMIT_COUNT 1)
if(NOT license_title STREQUAL "MIT License")
  message(FATAL_ERROR "LICENSE opens with \"${license_title}\", not \"MIT License\": the packages' license fields need a look")
endif()

function(expect what expected actual)
  if(NOT actual STREQUAL expected)
    message(SEND_ERROR "${what} is \"${actual}\", expected \"${expected}\"")
  endif()
endfunction()

file(READ ${SOURCE_DIR}/web/package.json package)
string(JSON version ERROR_VARIABLE error GET "${package}" version)
expect("web/package.json: version" "${VERSION}" "${version}")
string(JSON license ERROR_VARIABLE error GET "${package}" license)
expect("web/package.json: license" MIT "${license}")

# npm writes the package's own fields into the lock file too.
file(READ ${SOURCE_DIR}/web/package-lock.json lock)
string(JSON version ERROR_VARIABLE error GET "${lock}" version)
expect("web/package-lock.json: version" "${VERSION}" "${version}")
string(JSON root ERROR_VARIABLE error GET "${lock}" packages "")
string(JSON version ERROR_VARIABLE error GET "${root}" version)
expect("web/package-lock.json: the package's version" "${VERSION}" "${version}")
string(JSON license ERROR_VARIABLE error GET "${root}" license)
expect("web/package-lock.json: the package's license" MIT "${license}")
