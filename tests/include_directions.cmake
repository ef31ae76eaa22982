# Fails when an include runs the wrong way between the layers of the code.
#
#   cmake -DROOT=<source folder> -P include_directions.cmake
#
# Each folder below is a layer. A file may include its own folder and the
# folders its layer lists, nothing else of the project: so the passes never
# include the pipeline that chains them, the stage contract includes no layer
# above it, the library includes no platform code and no front end, and one
# front end never reaches into another. Every `#include "…"` names a file from
# src/ ("stage/chunk.hpp"), so that the folder of each is plain; an include
# that names no file there fails too.

cmake_minimum_required(VERSION 3.25)

# Layer: folder | the folders it may include besides itself.
set(layers
  "stage|"
  "passes|stage"
  "pipeline|stage passes"
  "text|stage passes pipeline"
  "music|stage passes pipeline text"
  "midi|stage passes pipeline text music"
  "findings|stage passes pipeline text music midi"
  "song|stage passes pipeline text music midi findings"
  "io/shared|"
  "io/console|io/shared"
  "io/files|io/shared"
  "mmlconv|stage passes pipeline text music midi findings song io/shared io/console"
  "mmlconv-file|stage passes pipeline text music midi findings song io/shared io/files"
  "web|stage passes pipeline text music midi findings song"
)

if(NOT ROOT)
  message(FATAL_ERROR "include_directions.cmake: give the source folder as -DROOT=")
endif()

# The layer a folder of src/ belongs to (the longest folder that matches), or "".
function(layer_of folder out)
  set(found "")
  foreach(row IN LISTS layers)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 layer)
    if(folder STREQUAL layer OR folder MATCHES "^${layer}/")
      string(LENGTH "${layer}" length)
      string(LENGTH "${found}" found_length)
      if(length GREATER found_length)
        set(found "${layer}")
      endif()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(allowed_of layer out)
  foreach(row IN LISTS layers)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    if(name STREQUAL layer)
      list(LENGTH row fields)
      set(allowed "")
      if(fields GREATER 1)
        list(GET row 1 allowed)
        string(REPLACE " " ";" allowed "${allowed}")
      endif()
      set(${out} "${layer};${allowed}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${ROOT}/src" "${ROOT}/src/*.cpp" "${ROOT}/src/*.hpp")
set(checked "")
foreach(source IN LISTS sources)
  list(APPEND checked "src/${source}")
endforeach()
# The page's binding is a front end of its own beside the page's scripts.
file(GLOB bindings RELATIVE "${ROOT}" "${ROOT}/web/*.cpp")
list(APPEND checked ${bindings})

set(wrong 0)
set(count 0)
foreach(file IN LISTS checked)
  if(file MATCHES "^src/")
    string(REGEX REPLACE "^src/" "" inside "${file}")
    get_filename_component(folder "${inside}" DIRECTORY)
  else()
    set(folder web)
  endif()
  layer_of("${folder}" layer)
  if(layer STREQUAL "")
    message(SEND_ERROR "${file}: in no layer; add its folder to tests/include_directions.cmake")
    math(EXPR wrong "${wrong} + 1")
    continue()
  endif()
  allowed_of("${layer}" allowed)

  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
    math(EXPR count "${count} + 1")
    if(NOT EXISTS "${ROOT}/src/${included}")
      message(SEND_ERROR "${file}: includes \"${included}\", which is no file of src/ (name it from src/)")
      math(EXPR wrong "${wrong} + 1")
      continue()
    endif()
    get_filename_component(included_folder "${included}" DIRECTORY)
    layer_of("${included_folder}" included_layer)
    if(NOT included_layer IN_LIST allowed)
      string(REPLACE ";" " " may "${allowed}")
      string(STRIP "${may}" may)
      message(SEND_ERROR "${file}: includes \"${included}\": ${layer}/ may include only ${may}, not ${included_layer}/")
      math(EXPR wrong "${wrong} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH checked files)
if(wrong GREATER 0)
  message(FATAL_ERROR "${wrong} include(s) run the wrong way, of ${count} in ${files} files")
endif()
message(STATUS "${count} includes in ${files} files run the right way")
