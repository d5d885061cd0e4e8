// Start-up, set-up and exit of the application process.
#pragma once

namespace hw::app {

// Runs the application until it is asked to end; returns the process exit code.
int run(int argc, char** argv);

}  // namespace hw::app
