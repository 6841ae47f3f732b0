#pragma once
// Forwards the loop-device card's old names to the test kit in tests/support.
#include "linux/support/card_support.h"
#include "support/card_loop_device.h"

namespace card_support {

using test_kit::CheckMount;
using test_kit::LoopCard;

}  // namespace card_support
