#pragma once
// The bar's labels as a run shows the program's stages, built from its table
// of stages, so a test names a stage and never spells its text or its value.
#include <string>

#include "main/run/stage_table.h"

// "<value>% <text>" of `stage` at its own value, or at `value`:
// "40% Installing Systems", "41% Installing Systems".
std::string stage_label(const Stage& stage);
std::string stage_label(const Stage& stage, double value);

// What the bar says after a run failed in `stage`: "Failed: Installing Systems".
std::string failed_text(const Stage& stage);

// That text at the stage's own value: "25% Failed: Mounting Newly Created Partitions".
std::string failed_label(const Stage& stage);
