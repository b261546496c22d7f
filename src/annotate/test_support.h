#pragma once
// Helpers of lumora-annotate's tests: the fixture database, scratch folders,
// files, and runs of the real binaries with their standard streams captured.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "annotate/annotator.h"
#include "annotate/wordnet.h"
#include "testing/test_support.h"

namespace lumora::annotate {

namespace annotate_testing {

inline const char* FixtureDir() { return LUMORA_ANNOTATE_TESTDATA "/wordnet"; }

// The fixture database, loaded once for all tests of a process.
inline const WordNet& Fixture() {
  static const WordNet* wordnet = [] {
    auto* wn = new WordNet;
    try {
      LoadWordNet(FixtureDir(), wn);
    } catch (const Error& error) {
      fprintf(stderr, "fixture: %s\n", error.what());
      abort();
    }
    return wn;
  }();
  return *wordnet;
}

// The real database, loaded once; null when it is not installed.
inline const WordNet* RealWordNet() {
  static const WordNet* wordnet = [] {
    auto* wn = new WordNet;
    try {
      LoadWordNet("/usr/share/wordnet", wn);
    } catch (const Error&) {
      delete wn;
      return static_cast<WordNet*>(nullptr);
    }
    return wn;
  }();
  return wordnet;
}

// Annotates one line.
inline std::string Annotate(const WordNet& wordnet, std::string_view line, AnnotateOptions options = {},
                            const TaggerModel* tagger = nullptr) {
  Annotator annotator{&wordnet, tagger, options};
  AnnotatorScratch scratch;
  std::string out;
  AnnotateLine(annotator, line, &scratch, &out);
  return out;
}

inline TaggedSentence Sentence(std::vector<std::string> words, std::vector<uint8_t> tags) {
  return {std::move(words), std::move(tags)};
}

// A few sentences in which "bank" and "dog" are verbs or nouns by context.
inline std::vector<TaggedSentence> SmallCorpus() {
  std::vector<TaggedSentence> corpus;
  for (int i = 0; i < 3; ++i) {
    corpus.push_back(Sentence({"they", "bank", "on", "it"}, {kTagPron, kTagVerb, kTagAdp, kTagPron}));
    corpus.push_back(Sentence({"the", "bank", "is", "steep"}, {kTagDet, kTagNoun, kTagVerb, kTagAdj}));
    corpus.push_back(Sentence({"we", "can", "run", "fast", "."}, {kTagPron, kTagModal, kTagVerb, kTagAdv, kTagPunct}));
    corpus.push_back(Sentence({"the", "dog", "can", "run"}, {kTagDet, kTagNoun, kTagModal, kTagVerb}));
    corpus.push_back(Sentence({"they", "dog", "it"}, {kTagPron, kTagVerb, kTagPron}));
  }
  return corpus;
}

// A tagger trained on them.
inline const TaggerModel& SmallModel() {
  static const TaggerModel* model = [] {
    auto* m = new TaggerModel;
    TrainTagger(SmallCorpus(), 8, m);
    return m;
  }();
  return *model;
}

// A scratch folder removed when the test ends.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumora_annotate_test_XXXXXX";
    if (!mkdtemp(pattern)) abort();
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

inline std::string ReadBytes(const std::string& path) {
  std::string contents;
  ReadWholeFile(path, &contents);
  return contents;
}

// A model for context mode in two dimensions, its word vectors or (with
// output_rows) its output rows as lumora writes them (text, or binary with
// `binary`): in the fixture, "bank" is wn:00000002n (a financial
// institution, tag count 5), wn:00000101v (4) and wn:00000001n (sloping
// land, 3); here "river" and "water" point to the sloping land, "money" and
// "cash" to the institution, and the verb has no row.
struct ModelRow {
  std::string name;
  std::vector<float> in, out;
};
inline const std::vector<ModelRow>& ContextModelRows() {
  static const std::vector<ModelRow> rows = {
      {"</s>", {0, 0}, {0, 0}},          {"river", {1, 0}, {0, 0}},         {"water", {1, 0}, {0, 0}},
      {"money", {0, 1}, {0, 0}},         {"cash", {0, 1}, {0, 0}},
      {"by", {0, 1}, {0, 0}},  // a closed-class word, which is not context
      {"wn:00000001n", {0.5f, 0.5f}, {4, -4}},
      {"wn:00000002n", {0.5f, -0.5f}, {-4, 4}}};
  return rows;
}
inline std::string ContextModelFile(const std::vector<ModelRow>& rows, bool output_rows, bool binary) {
  std::string bytes = std::to_string(rows.size()) + " " + std::to_string(rows[0].in.size()) + "\n";
  for (const ModelRow& r : rows) {
    const std::vector<float>& values = output_rows ? r.out : r.in;
    bytes += r.name;
    if (binary) {
      bytes += ' ';
      bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    } else {
      for (float v : values) bytes += " " + std::to_string(v);
      bytes += ' ';
    }
    bytes += '\n';
  }
  return bytes;
}

struct Run {
  int status = -1;  // exit status; -1 when the process did not exit
  std::string out, err;
};

// Runs binary with args, feeding input on standard input; in_child runs in
// the child just before the program starts (to set a limit, close a stream).
inline Run RunProgram(const char* binary, const std::vector<std::string>& args, const std::string& input = "",
                      const std::function<void()>& in_child = {}) {
  std::vector<std::string> command{binary};
  command.insert(command.end(), args.begin(), args.end());
  lumora::testing_support::RunResult result = lumora::testing_support::RunCommand(command, ".", in_child, input);
  return Run{result.status, std::move(result.output), std::move(result.errors)};
}

inline Run RunAnnotate(const std::vector<std::string>& args, const std::string& input = "",
                       const std::function<void()>& in_child = {}) {
  return RunProgram(LUMORA_ANNOTATE_BINARY, args, input, in_child);
}

}  // namespace annotate_testing

}  // namespace lumora::annotate
