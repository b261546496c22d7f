// The training phase in-process: workers that fail or stop together.
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/fork_join.h"
#include "cli/run.h"
#include "testing/test_support.h"

namespace lumora {

namespace {

class TrainingPhase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::MakeTempDir();
    std::string corpus;
    for (int i = 0; i < 200000; i++) corpus += "w" + std::to_string(i * 7 % 500) + (i % 10 == 9 ? "\n" : " ");
    testing_support::WriteFile(dir_ + "/corpus.txt", corpus);
    settings_.train_file = dir_ + "/corpus.txt";
    settings_.output_file = dir_ + "/vectors.txt";
    settings_.layer1_size = 8;
    settings_.min_count = 1;
    settings_.debug_mode = 0;
    settings_.iter = 1;
    settings_.num_threads = 3;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the workers over the vocabulary and model of the corpus as it was.
  void Train(FirstFailure& failure, bool remove_corpus) {
    Vocabulary words, synsets;
    const long long file_size = VocabularyPhase(settings_, words, synsets);
    Model model;
    PrepareModel(settings_, words, synsets, model);
    if (remove_corpus) std::filesystem::remove(settings_.train_file);
    ChunkHandout chunks;
    PrepareChunks(chunks, file_size, ChunkBytesFor(file_size, settings_.num_threads), settings_.iter);
    progress_ = std::make_unique<Progress>(settings_.alpha, static_cast<long long>(clock()));
    const TrainingRun run{&settings_, &words, &synsets, &model, progress_.get(), file_size, &chunks};
    words_ = words.total;
    RunWorkers(run, failure);
  }

  std::string dir_;
  Settings settings_;
  std::unique_ptr<Progress> progress_;
  long long words_ = 0;
};

// The workers' failure reaches the caller after the join, instead of
// ending the process from a worker's thread.
TEST_F(TrainingPhase, AWorkersFailureIsRethrownAfterTheJoin) {
  FirstFailure failure;
  try {
    Train(failure, true);
    ADD_FAILURE() << "the workers cannot train a corpus that is gone";
  } catch (const Error& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("training worker ", 0), 0u) << message;
    EXPECT_NE(message.find(" cannot open " + settings_.train_file), std::string::npos) << message;
  }
  EXPECT_TRUE(failure.Failed());
}

// Workers told to stop leave at their first progress step: a few
// thousand words each, not the corpus.
TEST_F(TrainingPhase, WorkersStopAtTheirNextProgressStep) {
  FirstFailure failure;
  failure.RequestStop();
  EXPECT_NO_THROW(Train(failure, false));
  EXPECT_GT(words_, 150000);
  EXPECT_LE(progress_->Words(), settings_.num_threads * 12000LL);
  // Left alone, they train it all.
  FirstFailure none;
  Train(none, false);
  EXPECT_EQ(progress_->Words(), words_);
}

}  // namespace

}  // namespace lumora
