#pragma once
// Forwards the runner tests' old names to the test kit in tests/support.
#include "support/descriptors.h"
#include "support/env_setting.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace runner_support {

using test_kit::EnvSetting;
using test_kit::inheritable_descriptors;
using test_kit::open_descriptors;
using test_kit::path_with_first;
using test_kit::read_file;
using test_kit::TempDir;
using test_kit::write_file;

}  // namespace runner_support
