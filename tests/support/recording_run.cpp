// The answers a healthy card gives the stand-ins, set in one place for every
// test that runs the installation's commands through the recording sudo.
#include "support/recording_run.h"

namespace test_kit {

void answer_as_a_healthy_card(const StandIns& stand_ins, const std::string& uuid)
{
    stand_ins.set_output("dumpe2fs", healthy_root_header);
    stand_ins.set_output("blkid", healthy_root_probe(uuid));
}

}  // namespace test_kit
