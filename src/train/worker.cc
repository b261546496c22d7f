#include "train/worker.h"

// Placeholder until training lands.
void* TrainSynsetsModelThread(void*) { return nullptr; }
void* TrainSensesModelThread(void*) { return nullptr; }
