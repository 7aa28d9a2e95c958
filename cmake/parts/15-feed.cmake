pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
find_package(simdjson REQUIRED)
tickvane_library(tv_feed SOURCES platform/feed/feed.cpp LIBS PkgConfig::PUGIXML simdjson::simdjson)
tickvane_test(feed_test SOURCES tests/feed_test.cpp LIBS tv_feed)
