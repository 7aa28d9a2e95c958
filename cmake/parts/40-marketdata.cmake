# Market data: the DBN decoder and Databento clients, the Polygon and symbol-search clients, and the routing.
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)

tickvane_library(tv_dbn SOURCES platform/dbn/dbn.cpp LIBS PkgConfig::ZSTD)

tickvane_test(dbn_test SOURCES tests/dbn_test.cpp LIBS tv_dbn)
