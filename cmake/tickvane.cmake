# Shared helpers for the component fragments in cmake/parts/.

set(TICKVANE_TEST_HOME ${CMAKE_BINARY_DIR}/testhome)
# The vendor's DBN test files are not part of the repository; CI keeps them in shared/fixtures beside the clone.
# A clone without them skips the one test that reads them and says so.
set(TICKVANE_FIXTURES "$ENV{TICKVANE_FIXTURES}" CACHE PATH "Directory holding the vendor's dbn/ test files")
if(NOT TICKVANE_FIXTURES)
  get_filename_component(TICKVANE_FIXTURES "${CMAKE_SOURCE_DIR}/../shared/fixtures" ABSOLUTE)
endif()
set(TICKVANE_TEST_ENV
  "NO_PROXY=127.0.0.1,localhost,::1"
  "no_proxy=127.0.0.1,localhost,::1"
  "TICKVANE_LLM_URL=http://127.0.0.1:9"
  "XDG_DATA_HOME=${TICKVANE_TEST_HOME}/data"
  "XDG_CACHE_HOME=${TICKVANE_TEST_HOME}/cache"
  "TICKVANE_FIXTURES=${TICKVANE_FIXTURES}")

# tickvane_library(name SOURCES ... LIBS ...): a static library with the repository root on its include path.
function(tickvane_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_LIBS} Threads::Threads)
endfunction()

# tickvane_test(name SOURCES ... LIBS ... [ENV ...]): one GoogleTest executable registered with ctest.
function(tickvane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${TICKVANE_TEST_ENV};${T_ENV}"
    LABELS "${T_LABELS}" TIMEOUT 300)
endfunction()

# tickvane_bench(name SOURCES ... LIBS ...): a Google Benchmark executable, built only when the library is present.
function(tickvane_bench name)
  if(NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY TICKVANE_BENCHES ${name})
endfunction()
