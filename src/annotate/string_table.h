#pragma once
// The string table moved to base/ so that the WordNet library can hold one;
// lumora-annotate finds it in namespace lumora.

#include "base/string_table.h"
