// The tests' labels come from the same table and the same label maker as the
// bar's, so only the words "Failed: " are written here.
#include "main/support/stage_labels.h"

#include "main/run/progress_display.h"

std::string stage_label(const Stage& stage) { return stage_label(stage, stage.value); }

std::string stage_label(const Stage& stage, double value) { return progress_label(value, stage.text); }

std::string failed_text(const Stage& stage) { return "Failed: " + std::string(stage.text); }

std::string failed_label(const Stage& stage) { return progress_label(stage.value, failed_text(stage)); }
