# Local models (src/ai/): hardware fit and recommendation scoring, model-hub discovery and the Ollama-compatible server,
# the installation and process of the bundled llama.cpp server; system facts, tool runs and archive reading.
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(TV_MODELS_LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
if(NOT TARGET PkgConfig::TV_MODELS_HTTPLIB)
  pkg_check_modules(TV_MODELS_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

set(TICKVANE_HUB_BASE "https://huggingface.co" CACHE STRING "Model hub API base")
set(TICKVANE_HUB_INDIVIDUAL_PUBLISHERS "bartowski,thebloke,mradermacher" CACHE STRING
  "Individual hub publishers (comma-separated, lower case) trusted for the recommended list")
set(TICKVANE_LLAMA_RELEASE_BASE "https://github.com" CACHE STRING "llama.cpp release-download base")
# SHA-256 of each pinned llama.cpp release asset. A release build sets the published digests; with these
# placeholders every download fails its check and nothing is installed.
set(TV_PLACEHOLDER_DIGEST "0000000000000000000000000000000000000000000000000000000000000000")
set(TICKVANE_LLAMA_SHA256_WIN_CPU_X64 "${TV_PLACEHOLDER_DIGEST}" CACHE STRING "digest of the win-cpu-x64 asset")
set(TICKVANE_LLAMA_SHA256_WIN_CPU_ARM64 "${TV_PLACEHOLDER_DIGEST}" CACHE STRING "digest of the win-cpu-arm64 asset")
set(TICKVANE_LLAMA_SHA256_MACOS_X64 "${TV_PLACEHOLDER_DIGEST}" CACHE STRING "digest of the macos-x64 asset")
set(TICKVANE_LLAMA_SHA256_MACOS_ARM64 "${TV_PLACEHOLDER_DIGEST}" CACHE STRING "digest of the macos-arm64 asset")
set(TICKVANE_LLAMA_SHA256_UBUNTU_X64 "${TV_PLACEHOLDER_DIGEST}" CACHE STRING "digest of the ubuntu-x64 asset")
set(TICKVANE_LLAMA_SHA256_UBUNTU_ARM64 "${TV_PLACEHOLDER_DIGEST}" CACHE STRING "digest of the ubuntu-arm64 asset")

tickvane_library(tv_sysinfo SOURCES platform/sysinfo/sysinfo.cpp LIBS fmt::fmt)
tickvane_library(tv_archive SOURCES platform/archive/archive.cpp
  LIBS PkgConfig::TV_MODELS_LIBARCHIVE OpenSSL::Crypto fmt::fmt)

tickvane_library(tv_models SOURCES src/ai/hwfit.cpp src/ai/hwfit_probe.cpp src/ai/models.cpp src/ai/runtime.cpp
  src/ai/runtime_install.cpp src/ai/runtime_hub.cpp
  LIBS tv_sysinfo tv_archive tv_http tv_endpoints tv_dirs tv_task tv_json tv_lib tv_config tv_exit_hook fmt::fmt)
target_compile_definitions(tv_models PRIVATE
  TICKVANE_HUB_BASE="${TICKVANE_HUB_BASE}"
  TICKVANE_HUB_INDIVIDUAL_PUBLISHERS="${TICKVANE_HUB_INDIVIDUAL_PUBLISHERS}"
  TICKVANE_LLAMA_RELEASE_BASE="${TICKVANE_LLAMA_RELEASE_BASE}"
  TICKVANE_LLAMA_SHA256_WIN_CPU_X64="${TICKVANE_LLAMA_SHA256_WIN_CPU_X64}"
  TICKVANE_LLAMA_SHA256_WIN_CPU_ARM64="${TICKVANE_LLAMA_SHA256_WIN_CPU_ARM64}"
  TICKVANE_LLAMA_SHA256_MACOS_X64="${TICKVANE_LLAMA_SHA256_MACOS_X64}"
  TICKVANE_LLAMA_SHA256_MACOS_ARM64="${TICKVANE_LLAMA_SHA256_MACOS_ARM64}"
  TICKVANE_LLAMA_SHA256_UBUNTU_X64="${TICKVANE_LLAMA_SHA256_UBUNTU_X64}"
  TICKVANE_LLAMA_SHA256_UBUNTU_ARM64="${TICKVANE_LLAMA_SHA256_UBUNTU_ARM64}")
set_property(GLOBAL APPEND PROPERTY TICKVANE_COMMAND_LIBS tv_models)

tickvane_library(tv_models_fakes SOURCES tests/fakes/models_fakes.cpp
  LIBS PkgConfig::TV_MODELS_HTTPLIB PkgConfig::TV_MODELS_LIBARCHIVE)

tickvane_test(hwfit_test SOURCES tests/ai/hwfit_test.cpp LIBS tv_models)
tickvane_test(models_test SOURCES tests/ai/models_test.cpp LIBS tv_models tv_models_fakes tv_config)
tickvane_test(archive_test SOURCES tests/platform/archive_test.cpp LIBS tv_archive tv_models_fakes)
tickvane_test(runtime_test SOURCES tests/ai/runtime_test.cpp LIBS tv_models tv_models_fakes tv_config tv_exit_hook)
