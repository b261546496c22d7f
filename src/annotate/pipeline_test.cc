#include "annotate/pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "annotate/test_support.h"

namespace lumora::annotate {

namespace {

using annotate_testing::Fixture;

class PipelineThreads : public annotate_testing::TempDirTest {
 protected:
  // Annotates the file "in" into "out" and returns the output.
  std::string Run(const AnnotateOptions& options, int threads, size_t block_bytes, AnnotateTotals* totals,
                  const TaggerModel* tagger = nullptr, size_t piece_bytes = kLinePieceBytes) {
    Annotator annotator{&Fixture(), tagger, options};
    CompressedInput in;
    OpenCompressedInput(Path("in"), &in);
    FILE* out = fopen(Path("out").c_str(), "wb");
    AnnotateStream(annotator, &in, out, "out", threads, block_bytes, totals, piece_bytes);
    fclose(out);
    return annotate_testing::ReadBytes(Path("out"));
  }
};

TEST_F(PipelineThreads, OutputIsTheLinesInOrderForAnyThreadsAndBlocks) {
  // Lines of varied length, one longer than any block, an empty one, and a
  // last line without its line feed.
  std::string text, expected;
  const char* words[] = {"the", "bank", "river", "New", "York", "dogs", "x\xff", "looked", "up", "a", "steep"};
  Annotator annotator{&Fixture(), nullptr, {}};
  AnnotatorScratch scratch;
  for (int line = 0; line < 400; ++line) {
    std::string l;
    int length = line == 123 ? 3000 : line % 17;
    for (int w = 0; w < length; ++w) l += std::string(w ? " " : "") + words[(line * 31 + w * 7) % 11];
    if (line == 200) l.clear();
    text += l;
    AnnotateLine(annotator, l, &scratch, &expected);
    if (line != 399) text += '\n', expected += '\n';
  }
  annotate_testing::WriteBytes(Path("in"), text);
  for (int threads : {1, 3, 8})
    for (size_t block : {size_t(1), size_t(100), size_t(1) << 20}) {
      AnnotateTotals totals;
      EXPECT_TRUE(Run({}, threads, block, &totals) == expected) << threads << " threads, blocks of " << block;
      EXPECT_EQ(totals.lines, 400u);
      EXPECT_EQ(totals.bytes, text.size());
    }
  // The threads share one table of the words seen, and with the tagger the
  // tagger's scores in it too: every mode gives what one thread gives.
  for (const TaggerModel* tagger : {static_cast<const TaggerModel*>(nullptr), &annotate_testing::SmallModel()})
    for (SenseMode mode : {SenseMode::kFirst, SenseMode::kAll, SenseMode::kConnected}) {
      AnnotateOptions options;
      options.mode = mode;
      AnnotateTotals one, eight;
      std::string alone = Run(options, 1, 64, &one, tagger);
      EXPECT_EQ(Run(options, 8, 64, &eight, tagger), alone) << (tagger ? "tagger, " : "") << int(mode);
      EXPECT_EQ(one.annotated, eight.annotated);
    }
}

TEST_F(PipelineThreads, EmptyInputGivesEmptyOutput) {
  annotate_testing::WriteBytes(Path("in"), "");
  AnnotateTotals totals;
  EXPECT_EQ(Run({}, 4, 100, &totals), "");
  EXPECT_EQ(totals.lines, 0u);
}

}  // namespace

}  // namespace lumora::annotate
