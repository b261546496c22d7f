#pragma once

// Training worker entries; the argument is the worker's index.
void* TrainSynsetsModelThread(void* worker_index);
void* TrainSensesModelThread(void* worker_index);
