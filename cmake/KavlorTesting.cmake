# GoogleTest: the system's libraries for native builds; for -m32 they are built
# from the sources Debian ships under /usr/src/googletest.
enable_testing()
include(GoogleTest)

if(KAVLOR_M32 OR KAVLOR_SANITIZE MATCHES "thread")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # The sources define the GTest:: aliases themselves.
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -w)
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()

# kavlor_unit_tests(<test-exe> <library> <sources...>)
# Adds test sources to the unit-test program of one subsystem; the program is
# created on first use, linked with the subsystem's library, and its cases are
# registered with ctest under the label "unit".
function(kavlor_unit_tests exe lib)
  if(NOT TARGET ${exe})
    add_executable(${exe})
    target_link_libraries(${exe} PRIVATE ${lib} GTest::gmock GTest::gtest_main Threads::Threads)
    if(KAVLOR_STATIC)
      # A test that replaces functions of the C library (the stepped wall
      # clock) must win over the static library's member that defines them
      # beside others, as it wins over the shared library.
      target_link_options(${exe} PRIVATE -Wl,--allow-multiple-definition)
    endif()
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS unit)
  endif()
  target_sources(${exe} PRIVATE ${ARGN})
endfunction()

# kavlor_corpus_test(<test-exe> <library> <test-source> <fuzz-inputs...>)
# Adds to the unit-test program a test that replays the committed corpus of a
# fuzzer (fuzz/corpus_replay.h), compiled with the fuzzer's input sources.
function(kavlor_corpus_test exe lib test_source)
  set(inputs "")
  foreach(src IN LISTS ARGN)
    list(APPEND inputs ${PROJECT_SOURCE_DIR}/fuzz/${src})
  endforeach()
  kavlor_unit_tests(${exe} ${lib} ${test_source} ${inputs})
  target_link_libraries(${exe} PRIVATE kavlor_fuzz_support)
  set_property(SOURCE ${test_source} APPEND PROPERTY
      COMPILE_DEFINITIONS KAVLOR_FUZZ_CORPUS_DIR="${PROJECT_SOURCE_DIR}/fuzz/corpus")
endfunction()
