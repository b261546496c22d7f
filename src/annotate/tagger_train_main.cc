// Trains the tagger on the Brown corpus, holding out every tenth file, and
// prints its accuracy on the held-out files (all tags, and the coarse ones
// that choose WordNet's part of speech) and its speed.
//
//   lumora-annotate-train-tagger BROWN_DIR MODEL_FILE [PASSES]

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "annotate/brown.h"
#include "annotate/tagger.h"
#include "base/error.h"

using namespace lumora::annotate;

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: %s BROWN_DIR MODEL_FILE [PASSES]\n", argv[0]);
    return 1;
  }
  int passes = argc == 4 ? atoi(argv[3]) : 5;
  std::string error;
  std::vector<std::string> files;
  // The comma expression prints the error, then yields 1 as the exit status.
  if (!ListBrownFiles(argv[1], &files, &error)) return fprintf(stderr, "%s\n", error.c_str()), 1;
  std::vector<TaggedSentence> train, held_out;
  // Indexes 9, 19, 29 and so on are held out: of 25 files, two test the model and 23 train it.
  for (size_t i = 0; i < files.size(); ++i)
    if (!ReadBrownFile(files[i], i % 10 == 9 ? &held_out : &train, &error))
      return fprintf(stderr, "%s\n", error.c_str()), 1;

  auto t0 = std::chrono::steady_clock::now();
  TaggerModel model;
  TrainTagger(train, passes, &model);
  auto t1 = std::chrono::steady_clock::now();
  // Saving comes before the accuracy run, so a path that cannot be written ends the program
  // without waiting for the scoring.
  try {
    SaveTagger(argv[2], model);
  } catch (const lumora::Error& e) {
    return fprintf(stderr, "%s\n", e.what()), 1;
  }

  // One cache serves all held-out sentences, so the measured speed includes both filling it and
  // finding repeated words in it.
  TaggerCache cache;
  size_t tokens = 0, right = 0, coarse_right = 0;
  std::vector<uint8_t> tags;
  std::vector<std::string_view> words;
  auto t2 = std::chrono::steady_clock::now();
  for (const TaggedSentence& s : held_out) {
    words.assign(s.words.begin(), s.words.end());
    TagSentence(model, words, &cache, &tags);
    for (size_t i = 0; i < tags.size(); ++i) {
      ++tokens;
      right += tags[i] == s.tags[i];
      // Tags outside the four WordNet classes all map to -1, so a determiner taken for a pronoun
      // counts as right here, while a noun taken for a verb (0 against 1) does not.
      coarse_right += WordNetPosOfTag(tags[i]) == WordNetPosOfTag(s.tags[i]);
    }
  }
  auto t3 = std::chrono::steady_clock::now();
  double train_seconds = std::chrono::duration<double>(t1 - t0).count();
  double tag_seconds = std::chrono::duration<double>(t3 - t2).count();
  printf("tagger: %zu training sentences, %d passes, %.1f s; held out %zu tokens: "
         "accuracy %.2f%% (coarse %.2f%%), %.0f tokens/s\n",
         train.size(), passes, train_seconds, tokens, 100.0 * right / tokens, 100.0 * coarse_right / tokens,
         tokens / tag_seconds);
  return 0;
}
