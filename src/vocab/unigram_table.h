#pragma once

namespace lumora {

// Negative-sampling tables: table_size entry indices, each entry taking a
// share of slots proportional to count^0.75.
extern int* table;
extern int* synsets_table;

void InitUnigramTable();
void InitUnigramSynTable();

}  // namespace lumora
