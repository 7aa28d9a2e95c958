# The market side of the loopback world (futures history and live gateway, the stock-trade stream) for the
# trader's-day journey and the soak benchmark; not a test or benchmark binary itself.
add_executable(tickvane-world-fake tests/tools/world_fake.cpp)
target_include_directories(tickvane-world-fake PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(tickvane-world-fake PRIVATE tv_fake_alpaca PkgConfig::TV_MD_HTTPLIB PkgConfig::ZSTD
  OpenSSL::Crypto Threads::Threads)
