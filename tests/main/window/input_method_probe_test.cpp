// Which XMODIFIERS settings leave input to local composing, where the
// toolkit's check for a dead input-method server is passed on.
#include "main/window/input_method_probe.h"

#include <gtest/gtest.h>

namespace {

TEST(InputComposedLocally, OnlyWithoutAnInputMethodServerNamed)
{
    const struct {
        const char* modifiers;
        bool local;
    } cases[] = {
        {nullptr, true},         {"", true},         {"@im=", true},           {"@im=none", true},
        {"@im=local", true},     {"@other=x", true}, {"@im=ibus", false},      {"@im=fcitx", false},
        {"@im=ibus@x=y", false}, {"@x=y@im=", true}, {"@x=y@im=fcitx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifiers == nullptr ? "(not set)" : c.modifiers);
        EXPECT_EQ(input_composed_locally(c.modifiers), c.local);
    }
}

}  // namespace
