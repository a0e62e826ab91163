# Sanitizer builds.
#
# PELLIX_SANITIZE: sanitizers for every target, as -fsanitize takes them
# ("address,undefined"); gcc or clang. Every finding stops the program.
#
# PELLIX_FUZZ: the libFuzzer targets of fuzz/ (clang only). Implies
# PELLIX_SANITIZE=address,undefined unless it names others, and builds the
# libraries with the fuzzer's coverage so the targets can steer by our code.
set(PELLIX_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined")
option(PELLIX_FUZZ "Build the libFuzzer targets of fuzz/ (clang)" OFF)

if(PELLIX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PELLIX_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  if(NOT PELLIX_SANITIZE)
    set(PELLIX_SANITIZE "address,undefined")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(PELLIX_SANITIZE)
  add_compile_options(-fsanitize=${PELLIX_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${PELLIX_SANITIZE})
endif()

# pellix_sanitizer_defaults(): gives every executable of the build the
# runtime options (stop at the first finding, stack traces) and the
# checked-in suppressions, so a test binary run by hand, by CTest or by a
# test script behaves the same. Called once, after every target is defined.
function(pellix_sanitizer_defaults)
  if(NOT PELLIX_SANITIZE)
    return()
  endif()
  set(PELLIX_LSAN_SUPPRESSIONS "${PROJECT_SOURCE_DIR}/tools/sanitizers/lsan.supp")
  set(PELLIX_UBSAN_SUPPRESSIONS "${PROJECT_SOURCE_DIR}/tools/sanitizers/ubsan.supp")
  set(source "${CMAKE_BINARY_DIR}/generated/SanitizerDefaults.cpp")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/SanitizerDefaults.cpp.in "${source}" @ONLY)
  set(folders "${PROJECT_SOURCE_DIR}")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_property(type TARGET ${target} PROPERTY TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE "${source}")
      endif()
    endforeach()
    get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
  endwhile()
endfunction()
