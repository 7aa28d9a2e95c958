# Market data: the DBN decoder and the vendor's historical client, and in tv_market (src/market/) the Databento,
# Polygon and symbol-search modules with the history and latest-bar routing; their loopback fakes, tests and
# benchmark.
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
if(NOT TARGET PkgConfig::TV_MD_HTTPLIB)
  pkg_check_modules(TV_MD_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

tickvane_library(tv_dbn SOURCES platform/dbn/dbn.cpp LIBS PkgConfig::ZSTD)
tickvane_library(tv_dbn_hist SOURCES platform/dbn/historical.cpp LIBS tv_dbn tv_http tv_json)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.81 REQUIRED)
tickvane_library(tv_net SOURCES platform/net/lookup.cpp LIBS Boost::headers)
tickvane_library(tv_dbn_live SOURCES platform/dbn/live.cpp LIBS tv_dbn tv_json tv_net OpenSSL::Crypto Boost::headers)

tickvane_library(tv_market
  SOURCES src/market/databento.cpp src/market/databento_records.cpp src/market/bar_routing.cpp
          src/market/databento_live.cpp src/market/polygon.cpp src/market/symsearch.cpp
  LIBS tv_dbn tv_dbn_hist tv_dbn_live tv_http tv_json tv_log tv_endpoints tv_url tv_config tv_shell_host)

# The command bindings; stock bars come from the brokerage once its module is part of the build.
tickvane_library(tv_market_cmds SOURCES src/market/databento_commands.cpp
  LIBS tv_market tv_lib tv_exit_hook $<TARGET_NAME_IF_EXISTS:tv_broker>)
target_compile_definitions(tv_market_cmds PRIVATE $<$<TARGET_EXISTS:tv_broker>:TICKVANE_HAVE_ALPACA=1>)
set_property(GLOBAL APPEND PROPERTY TICKVANE_COMMAND_LIBS tv_market_cmds)

tickvane_test(dbn_test SOURCES tests/platform/dbn_test.cpp LIBS tv_dbn)
tickvane_test(databento_test SOURCES tests/market/databento_test.cpp
  LIBS tv_market tv_keychain PkgConfig::TV_MD_HTTPLIB PkgConfig::ZSTD)
tickvane_test(polygon_test SOURCES tests/market/polygon_test.cpp LIBS tv_market tv_keychain PkgConfig::TV_MD_HTTPLIB)
tickvane_test(md_routing_test SOURCES tests/market/md_routing_test.cpp
  LIBS tv_market tv_keychain PkgConfig::TV_MD_HTTPLIB PkgConfig::ZSTD)

tickvane_bench(dbn_decode_bench SOURCES bench/dbn_decode_bench.cpp LIBS tv_market PkgConfig::ZSTD)
tickvane_test(databento_live_test SOURCES tests/market/databento_live_test.cpp
  LIBS tv_market tv_keychain OpenSSL::Crypto)
tickvane_test(symsearch_test SOURCES tests/market/symsearch_test.cpp LIBS tv_market PkgConfig::TV_MD_HTTPLIB)
tickvane_bench(databento_live_bench SOURCES bench/databento_live_bench.cpp LIBS tv_market OpenSSL::Crypto)

# A loopback historical service with four weeks of bars, for the page benchmarks (not a Google Benchmark binary).
add_executable(tickvane-hist-fake bench/hist_fake_app.cpp)
target_include_directories(tickvane-hist-fake PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(tickvane-hist-fake PRIVATE PkgConfig::TV_MD_HTTPLIB PkgConfig::ZSTD Threads::Threads)

# Returning from main while market-data tasks still run.
add_executable(md_exit_child tests/market/md_exit_child.cpp)
target_include_directories(md_exit_child PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(md_exit_child PRIVATE tv_market tv_keychain tv_task)
tickvane_test(md_exit_test SOURCES tests/market/md_exit_test.cpp LIBS PkgConfig::TV_MD_HTTPLIB)
target_compile_definitions(md_exit_test PRIVATE MD_EXIT_CHILD="$<TARGET_FILE:md_exit_child>")
add_dependencies(md_exit_test md_exit_child)
