# World events: the web-feed reader, and in tv_world (src/world/) the news pipeline (event archive, feeds,
# relevance judging, weather alerts), aircraft positions and the economic calendar; their loopback fakes, tests
# and benchmark.
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(TV_WORLD_ICU REQUIRED IMPORTED_TARGET icu-uc)
find_package(simdjson REQUIRED)
if(NOT TARGET PkgConfig::TV_WORLD_HTTPLIB)
  pkg_check_modules(TV_WORLD_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

tickvane_library(tv_feed SOURCES platform/feed/feed.cpp LIBS PkgConfig::PUGIXML simdjson::simdjson)
tickvane_test(feed_test SOURCES tests/platform/feed_test.cpp LIBS tv_feed)

tickvane_library(tv_world
  SOURCES src/world/events.cpp src/world/event_store.cpp src/world/feeds.cpp src/world/relevance.cpp src/world/weather.cpp src/world/flights.cpp
          src/world/calendar.cpp
  LIBS tv_feed tv_http tv_json tv_log tv_endpoints tv_url tv_dirs tv_config tv_lib PkgConfig::TV_WORLD_ICU
       $<TARGET_NAME_IF_EXISTS:tv_llm>)
# The judge attaches the model key through the chat client's key rule once that module is part of the build.
target_compile_definitions(tv_world PRIVATE $<$<TARGET_EXISTS:tv_llm>:TICKVANE_HAVE_LLM=1>)
set_property(GLOBAL APPEND PROPERTY TICKVANE_COMMAND_LIBS tv_world)

foreach(t event_store feeds relevance weather flights calendar events)
  tickvane_test(${t}_test SOURCES tests/world/${t}_test.cpp LIBS tv_world tv_task PkgConfig::TV_WORLD_HTTPLIB)
endforeach()

tickvane_bench(load_events_bench SOURCES bench/load_events_bench.cpp LIBS tv_world PkgConfig::TV_WORLD_HTTPLIB)
