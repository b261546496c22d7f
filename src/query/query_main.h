#pragma once

namespace lumora::query {

// The whole program: parses the options, loads the vectors, runs the action
// and returns the exit status.
int QueryMain(int argc, char** argv);

}  // namespace lumora::query
