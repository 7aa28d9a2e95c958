/*
 * Initialises the default EGL display just long enough to read its driver name, and answers true
 * for Mesa's swrast and kms_swrast. A step that fails counts as not software.
 */
#include "gl_probe.hpp"

#include <epoxy/egl.h>

#include <cstring>

namespace shell {

bool software_gl() {
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d == EGL_NO_DISPLAY) return false;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(d, &major, &minor)) return false;
  // Only Mesa names its driver; any other vendor's is hardware.
  using DriverName = const char* (*)(EGLDisplay);
  auto name = reinterpret_cast<DriverName>(eglGetProcAddress("eglGetDisplayDriverName"));
  const char* extensions = eglQueryString(d, EGL_EXTENSIONS);
  bool software = false;
  // eglGetProcAddress may return a non-null pointer for an unsupported function, so the extension
  // string must also agree.
  if (name && extensions && std::strstr(extensions, "EGL_MESA_query_driver")) {
    const char* driver = name(d);
    software = driver && (std::strcmp(driver, "swrast") == 0 || std::strcmp(driver, "kms_swrast") == 0);
  }
  eglTerminate(d);
  return software;
}

}  // namespace shell
