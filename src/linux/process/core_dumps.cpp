// The password lives in our memory for the whole session; a core file would
// copy it to disk, readable by whoever gets the file.
#include "linux/process/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

void forbid_core_dumps()
{
    // Not dumpable: no core file whatever the limit or the machine's
    // core pattern, and no other process of the user's may read our memory.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // And a limit of 0 for good measure, should anything make us dumpable again.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}
