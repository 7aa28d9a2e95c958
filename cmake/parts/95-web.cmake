# Front-end test helpers: the policy printer for the browser test, and the front-end benchmark wrapper that
# scripts/bench runs with the other benchmarks.
if(TARGET tv_app_context)
  add_executable(tickvane-print-csp web/e2e/print_csp.cpp)
  target_include_directories(tickvane-print-csp PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(tickvane-print-csp PRIVATE tv_app_context)
endif()

file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/web-bench/web_resample_bench CONTENT
"#!/bin/sh
# Resampling of four weeks of one-minute bars against a single read pass (ratios in the summary).
cd \"${CMAKE_SOURCE_DIR}/web\" && exec npx vitest bench --run src/chart/library/resample.bench.ts
" @ONLY)
file(COPY ${CMAKE_BINARY_DIR}/web-bench/web_resample_bench DESTINATION ${CMAKE_BINARY_DIR}/bench
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
