#pragma once

namespace shell {

// Whether the display's OpenGL is Mesa's software renderer. Composited rendering through it moves no work off
// the page's thread and, under a busy page, has crashed the web process; such machines render without it.
bool software_gl();

}  // namespace shell
