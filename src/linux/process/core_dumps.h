#pragma once
// A crash must not write the password to disk inside a core file.

// Marks the process as not dumpable and sets its core size limit to 0.
// Call first thing in main, before the password is asked for.
void forbid_core_dumps();
