#pragma once
// What the probe leaves on the card for its second look after the
// installation: a value the run holds from the probe to the finishing stage.
#include <cstdint>
#include <string>
#include <vector>

// The probe's run id (32 hex digits) and the offsets of its blocks in the
// part of the card the installation never writes (the swap partition past
// its header). Empty: nothing to look at again.
struct KeptProbeBlocks {
    std::string run_id;
    std::vector<std::uint64_t> offsets;
};
