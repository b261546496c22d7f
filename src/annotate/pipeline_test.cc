#include "annotate/pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "annotate/test_support.h"

namespace lumora::annotate {

namespace {

using annotate_testing::Fixture;

// Options without multi-word joining.
struct Options : AnnotateOptions {
  explicit Options(bool multiword) { this->multiword = multiword; }
};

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

// Lines longer than a piece are cut after a blank or tab, and a token
// longer than a piece goes through as it is: the bytes are those of the
// whole lines annotated (no words here that join or depend on context).
TEST_F(PipelineThreads, LongLinesInPiecesKeepEveryByte) {
  std::string text, expected;
  Annotator annotator{&Fixture(), nullptr, Options{false}};
  AnnotatorScratch scratch;
  const std::string lines[] = {
      "bank dog  river\tsteep mice bank dog  river\tsteep mice bank dog river",
      std::string(100, 'x') + " bank " + std::string(50, 'y') + "\t\t" + std::string(33, 'z'),
      "short bank",
      std::string(70, ' ') + "dog" + std::string(70, '\t'),
      std::string(45, '\0'),
      "bank " + std::string(60, 'w'),
  };
  for (const std::string& line : lines) {
    text += line + "\n";
    AnnotateLine(annotator, line, &scratch, &expected);
    expected += "\n";
  }
  text += "dog " + std::string(90, 'v');  // and a last line without its feed
  AnnotateLine(annotator, "dog " + std::string(90, 'v'), &scratch, &expected);
  annotate_testing::WriteBytes(Path("in"), text);
  for (size_t piece : {size_t(1), size_t(16), size_t(40), kLinePieceBytes})
    for (int threads : {1, 4}) {
      AnnotateTotals totals;
      EXPECT_EQ(Run(Options{false}, threads, 8, &totals, nullptr, piece), expected) << "pieces of " << piece;
      EXPECT_EQ(totals.lines, 7u);
      EXPECT_EQ(totals.tokens, scratch.tokens) << "pieces of " << piece;
      EXPECT_EQ(totals.bytes, text.size());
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
