#pragma once
#include "platform/json/error.hpp"

namespace lib {

// The setup step: logging (Info; stdout, <log dir>/tickvane.log, web view), the line "tickvane 0.1.20
// started", then the stored keys. The shell calls it once its window exists; an error means start-up must
// stop.
tv::Result<void> setup();

}  // namespace lib
