# The floors between the folders. Each row names a folder (or a file prefix
# within one) and the folders its sources may include from; the longest
# matching row decides. "*" means anything. An include that climbs above its
# row fails the build, naming the file, the line and the include.
#
#   cmake -DPELLIX_LAYER_ROOT=<source tree> -P cmake/CheckLayers.cmake
#
# Included from CMake instead, it only defines the table (for the build's
# list of files to watch).
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

set(PELLIX_LAYERS
  "common=common"
  "settings=common settings"
  "pool=common settings pool"
  "pool/postgres=common settings pool pool/postgres"
  "history=common settings pool history"
  "service=common settings pool history service"
  "installer=common installer"
  "update=common pool installer update"
  "console=common settings pool history service update console"
  "web=common settings pool history service web"
  "alerts=common settings pool history alerts"
  "app=common settings pool pool/postgres history service installer update console web alerts app"
  "tools=*"
  "bench=*"
  "fuzz=*"
  "tests=*"
)

# The folders whose includes are checked (rows that are not "*").
set(PELLIX_LAYER_FOLDERS)
foreach(_row IN LISTS PELLIX_LAYERS)
  string(REGEX MATCH "^([^=/]+)[^=]*=(.*)$" _m "${_row}")
  if(NOT CMAKE_MATCH_2 STREQUAL "*")
    list(APPEND PELLIX_LAYER_FOLDERS ${CMAKE_MATCH_1})
  endif()
endforeach()
list(REMOVE_DUPLICATES PELLIX_LAYER_FOLDERS)

# Sets <out> to the row key of <path> (longest prefix), or "" when no row has it.
function(pellix_layer_of path out)
  set(_best "")
  foreach(_row IN LISTS PELLIX_LAYERS)
    string(REGEX MATCH "^([^=]+)=" _m "${_row}")
    set(_key "${CMAKE_MATCH_1}")
    string(LENGTH "${_key}" _len)
    string(LENGTH "${_best}" _bestLen)
    string(LENGTH "${path}/" _pathLen)
    if(_len GREATER_EQUAL _pathLen)
      continue()
    endif()
    string(SUBSTRING "${path}/" 0 ${_len} _head)
    string(SUBSTRING "${path}/" ${_len} 1 _next)
    # A folder row matches at a "/"; a file-prefix row matches at a ".".
    if(_head STREQUAL _key AND (_next STREQUAL "/" OR _next STREQUAL ".") AND _len GREATER _bestLen)
      set(_best "${_key}")
    endif()
  endforeach()
  set(${out} "${_best}" PARENT_SCOPE)
endfunction()

function(pellix_layer_allows layer out)
  foreach(_row IN LISTS PELLIX_LAYERS)
    if(_row MATCHES "^${layer}=(.*)$")
      string(REPLACE " " ";" _allowed "${CMAKE_MATCH_1}")
      set(${out} "${_allowed}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

function(pellix_check_layers root)
  set(_faults)
  set(_globs)
  foreach(_folder IN LISTS PELLIX_LAYER_FOLDERS)
    list(APPEND _globs "${_folder}/*.h" "${_folder}/*.cpp" "${_folder}/*.hpp" "${_folder}/*.h.in")
  endforeach()
  set(_files)
  foreach(_g IN LISTS _globs)
    file(GLOB_RECURSE _found RELATIVE "${root}" LIST_DIRECTORIES false "${root}/${_g}")
    list(APPEND _files ${_found})
  endforeach()
  list(REMOVE_DUPLICATES _files)
  list(SORT _files)
  foreach(_file IN LISTS _files)
    string(REGEX REPLACE "\\.[^/]*$" "" _stem "${_file}")
    pellix_layer_of("${_stem}" _layer)
    pellix_layer_allows("${_layer}" _allowed)
    if(_allowed STREQUAL "*")
      continue()
    endif()
    file(READ "${root}/${_file}" _text)
    set(_rest "\n${_text}")
    set(_line 0)
    while(TRUE)
      string(REGEX MATCH "\n[ \t]*#[ \t]*include[ \t]*\"[^\"\n]*\"" _inc "${_rest}")
      if(_inc STREQUAL "")
        break()
      endif()
      string(FIND "${_rest}" "${_inc}" _pos)
      math(EXPR _headLen "${_pos} + 1")
      string(SUBSTRING "${_rest}" 0 ${_headLen} _head)
      string(REGEX MATCHALL "\n" _nl "${_head}")
      list(LENGTH _nl _n)
      math(EXPR _line "${_line} + ${_n}")
      string(LENGTH "${_inc}" _incLen)
      math(EXPR _after "${_pos} + ${_incLen}")
      string(SUBSTRING "${_rest}" ${_after} -1 _rest)

      string(REGEX MATCH "\"([^\"]*)\"" _q "${_inc}")
      set(_target "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "/[^/]*$" "" _targetDir "${_target}")
      if(_targetDir STREQUAL _target)
        continue() # a generated header, or one from outside
      endif()
      pellix_layer_of("${_targetDir}" _targetLayer)
      if(_targetLayer STREQUAL "")
        continue()
      endif()
      if(NOT _targetLayer IN_LIST _allowed)
        string(REPLACE ";" ", " _may "${_allowed}")
        list(APPEND _faults "${_file}:${_line}: upward include \"${_target}\" (${_layer}/ may include from ${_may})")
      endif()
    endwhile()
  endforeach()
  if(_faults)
    list(LENGTH _faults _count)
    string(REPLACE ";" "\n" _report "${_faults}")
    # Unwrapped, so each fault stays one line a reader can jump to.
    message(NOTICE "${_report}")
    message(FATAL_ERROR "${_count} include(s) against the layers (see cmake/CheckLayers.cmake)")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT PELLIX_LAYER_ROOT)
    message(FATAL_ERROR "Set -DPELLIX_LAYER_ROOT=<source tree>")
  endif()
  pellix_check_layers("${PELLIX_LAYER_ROOT}")
endif()
