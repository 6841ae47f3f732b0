#pragma once
// Forwards the card tests' old names to the test kit in tests/support.
#include "linux/support/runner_support.h"
#include "support/machine.h"
#include "support/stand_ins.h"

namespace card_support {

using ScratchDir = test_kit::TempDir;
using test_kit::Call;
using test_kit::EnvSetting;
using test_kit::is_root;
using test_kit::output_of;
using test_kit::read_file;
using test_kit::StandIns;
using test_kit::trusting_mount_checks;
using test_kit::write_file;

}  // namespace card_support
