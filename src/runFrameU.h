// runFrameU: the frame around a run's stages: the standard descriptors and signals, the console
// and warning streams, and the ending with status 0, or with the failure report and status 1.
#pragma once

#include <functional>

#include "textFilesU.h"

using Tstages = std::function<void(TtextWriter& console, TtextWriter& warnings)>;

// Runs `stages` and returns the exit status. An EInOutError from them ends the run with the
// failure report on the console; any other error with a message on standard error. What the
// console holds is written before either.
int runStages(const char* argv0, const Tstages& stages);
