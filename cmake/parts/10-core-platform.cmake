# Core platform libraries: JSON, logging, task pool, URLs, endpoints, .env, directories, credential store, HTTP.
find_package(simdjson REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

tickvane_library(tv_json SOURCES platform/json/json.cpp LIBS simdjson::simdjson fmt::fmt)
tickvane_library(tv_log SOURCES platform/log/log.cpp LIBS tv_json fmt::fmt)
tickvane_library(tv_task SOURCES platform/task/task.cpp)
tickvane_library(tv_url SOURCES platform/url/url.cpp)
tickvane_library(tv_endpoints SOURCES platform/endpoints/endpoints.cpp LIBS tv_url tv_log)
tickvane_library(tv_dotenv SOURCES platform/dotenv/dotenv.cpp)
tickvane_library(tv_dirs SOURCES platform/dirs/dirs.cpp LIBS tv_json)
tickvane_library(tv_keychain SOURCES platform/keychain/keychain.cpp LIBS tv_json PkgConfig::LIBSECRET)
tickvane_library(tv_http SOURCES platform/http/http.cpp LIBS tv_json tv_url CURL::libcurl)

tickvane_test(json_test SOURCES tests/json_test.cpp LIBS tv_json)
