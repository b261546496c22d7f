#include "cli/output.h"

// Placeholder until the writer lands.
void SaveOutput() {}
