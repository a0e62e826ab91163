# Runs cmake/CheckLayers.cmake over small fixture trees: a clean one passes;
# one with planted upward includes fails naming each file, line and include.
#   cmake -DPELLIX_SOURCE_DIR=<repo> -P CheckLayersTest.cmake
cmake_minimum_required(VERSION 3.25)

# fixture | passes | lines the report must carry ("," separated)
set(_cases
  "clean|1|"
  "upward|0|pool/Store.cpp:3: upward include \"service/X.h\",pool/KeyPool.h:2: upward include \"pool/postgres/PgLink.h\",settings/SetupFile.cpp:3: upward include \"history/HistorySettings.h\""
)
set(_fixtures "${PELLIX_SOURCE_DIR}/tests/tools/layers")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _tree)
  list(GET _fields 1 _passes)
  list(GET _fields 2 _expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DPELLIX_LAYER_ROOT=${_fixtures}/${_tree} -P ${PELLIX_SOURCE_DIR}/cmake/CheckLayers.cmake
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(_all "${_out}${_err}")
  if(_passes AND NOT _rc EQUAL 0)
    message(SEND_ERROR "${_tree}: expected the check to pass, it failed:\n${_all}")
  elseif(NOT _passes AND _rc EQUAL 0)
    message(SEND_ERROR "${_tree}: expected the check to fail, it passed")
  endif()
  string(REPLACE "," ";" _expected "${_expected}")
  foreach(_line IN LISTS _expected)
    string(FIND "${_all}" "${_line}" _at)
    if(_at EQUAL -1)
      message(SEND_ERROR "${_tree}: the report lacks '${_line}':\n${_all}")
    endif()
  endforeach()
  # The clean files of the failing tree are not blamed.
  if(NOT _passes AND _all MATCHES "service/Reply.cpp")
    message(SEND_ERROR "${_tree}: a downward include was reported:\n${_all}")
  endif()
endforeach()
