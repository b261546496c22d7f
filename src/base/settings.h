#pragma once

// The settings of one run: read once from the command line, then passed down
// as a const object. The members keep the names the options are documented
// by; each initialiser is the option's default.

#include <string>

namespace lumora {

struct Settings {
  long long layer1_size = 100;
  std::string train_file;
  std::string save_vocab_file;
  std::string read_vocab_file;
  std::string output_file;
  std::string save_output_file;  // the output (negative-sampling) rows too; empty: not written
  int debug_mode = 2;
  int binary = 0;
  int cbow = 1;
  float alpha = 0.025f;  // the starting learning rate (0.05 once -cbow is on)
  int window = 5;
  float sample = 1e-3f;
  int hs = 0;
  int negative = 5;
  int num_threads = 12;
  long long iter = 5;
  int min_count = 5;
  long long classes = 0;
  int synset_target_usage = 1;
  int synset_input_usage = 0;
  int senses = 0;
  int update = 1;
  int batch = 0;  // 1: batched negative sampling (train/batched_updates.h)
};

}  // namespace lumora
