#pragma once
// The descriptors this process holds, to show that a child got none it should
// not have and that nothing leaked.
#include <set>

namespace test_kit {

// The descriptors open in this process right now.
std::set<int> open_descriptors();

// Those of them that a child would inherit (not close-on-exec).
std::set<int> inheritable_descriptors();

}  // namespace test_kit
