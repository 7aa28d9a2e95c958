# Desktop shell: GTK 3 + WebKitGTK 4.1 windows, the application scheme, the bridge, plug-ins and self-update.
pkg_check_modules(SHELL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(SHELL_EGL REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(SHELL_CORE REQUIRED IMPORTED_TARGET libbrotlidec libsodium libcurl)
find_package(simdjson REQUIRED)

# The parts without a display: asset look-up, permissions, versions, signatures, the updater.
tickvane_library(tv_shell_core
  SOURCES platform/shell/assets.cpp platform/shell/permissions.cpp platform/update/version.cpp
          platform/update/minisign.cpp platform/update/updater.cpp platform/shell/bulk.cpp
  LIBS PkgConfig::SHELL_CORE simdjson::simdjson)

tickvane_library(tv_shell
  SOURCES platform/shell/shell.cpp platform/shell/window.cpp platform/shell/scheme.cpp platform/shell/events.cpp
          platform/shell/bridge.cpp platform/shell/builtin_plugins.cpp platform/shell/plugins.cpp
          platform/shell/answer_stream.cpp platform/shell/gl_probe.cpp
  LIBS tv_shell_core tv_shell_host tv_json tv_log PkgConfig::SHELL_GTK PkgConfig::SHELL_EGL simdjson::simdjson)

# GCC 12 warns falsely that assigning a one-character literal to a string may overlap itself (a known fault of
# that release): the asset handler does so, and in a file of its own the compiler inlines it where it warns.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set_source_files_properties(platform/shell/scheme.cpp PROPERTIES COMPILE_OPTIONS -Wno-restrict)
endif()

tickvane_test(shell_gtk_test SOURCES tests/platform/shell_gtk_test.cpp LIBS tv_shell PkgConfig::SHELL_GTK)

# Screenshots of the virtual display for the end-to-end tests.
add_executable(tickvane-xshot tests/tools/xshot.cpp)
target_link_libraries(tickvane-xshot PRIVATE PkgConfig::SHELL_GTK)
tickvane_test(answer_stream_test SOURCES tests/platform/answer_stream_test.cpp LIBS tv_shell)
