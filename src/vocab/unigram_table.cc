#include "vocab/unigram_table.h"

int* table;
int* synsets_table;

// Placeholder until the tables land.
void InitUnigramTable() {}
void InitUnigramSynTable() {}
