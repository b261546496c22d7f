/*
 * Writes vector files in many layouts into a temporary folder, loads them with LoadVectors and
 * compares either the table or the exact text of the error. One table of four rows is laid out in
 * several forms and must come out the same from each, while faulty variants must fail on a named
 * line. Load and FailureOf share the single path "v", so each call replaces the file of the one
 * before, and a table loaded earlier is still compared after that. Name classification is checked
 * at the end without a file.
 */
#include "query/vector_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/error.h"
#include "query/query_test_support.h"

namespace lumora::query {
namespace {

using testing::BinaryVectors;
using testing::Row;
using testing::TextVectors;
using testing::WriteFile;

class VectorTableTest : public testing::TempDirTest {
 protected:
  VectorTable Load(const std::string& bytes, bool any_ids = false) {
    WriteFile(Path("v"), bytes);
    return LoadVectors(Path("v"), LoadOptions{any_ids});
  }
  // The message of the load's failure, with the folder cut off.
  std::string FailureOf(const std::string& bytes) {
    try {
      Load(bytes);
    } catch (const Error& e) {
      std::string m = e.what();
      size_t at = m.find(Path("v"));
      return at == std::string::npos ? m : m.substr(0, at) + "v" + m.substr(at + Path("v").size());
    }
    return "no failure";
  }
};

// Two words, a synset and a sense, so that each row kind occurs. "river" has length 5 (9 + 16 =
// 25), which makes its unit vector 0.6, 0, 0.8.
const std::vector<Row> kRows = {
    {"</s>", {0.5f, 0.5f, 0.5f}},
    {"river", {3, 0, 4}},
    {"wn:09213565n", {0, -2, 0}},
    {"bank_wn:09213565n", {1, 1, 0}},
};

void ExpectTableOfRows(const VectorTable& t) {
  // The sizes are asserted, not just expected, because the checks below index rows and values by
  // number and would read past a smaller table.
  ASSERT_EQ(t.rows, 4);
  ASSERT_EQ(t.dim, 3);
  // A length of 3 is rounded up to one block of 16, which leaves positions 3 to 15 of each row as
  // padding.
  EXPECT_EQ(t.stride, 16);
  EXPECT_EQ(t.Name(1), "river");
  EXPECT_EQ(t.Find("bank_wn:09213565n"), 3);
  // "bank" occurs only as the front part of a sense name, and a lookup must match the whole name.
  EXPECT_EQ(t.Find("bank"), -1);
  EXPECT_EQ(t.kinds[0], RowKind::kWord);
  EXPECT_EQ(t.kinds[2], RowKind::kSynset);
  EXPECT_EQ(t.kinds[3], RowKind::kSense);
  // Unit length, padding zero.
  EXPECT_FLOAT_EQ(t.Row(1)[0], 0.6f);
  EXPECT_FLOAT_EQ(t.Row(1)[2], 0.8f);
  EXPECT_FLOAT_EQ(t.Row(2)[1], -1.0f);
  for (int i = 3; i < t.stride; i++) EXPECT_EQ(t.Row(3)[i], 0.0f);
  EXPECT_TRUE(t.warnings.empty());
}

TEST_F(VectorTableTest, ReadsTheFormsLumoraAndOtherToolsWrite) {
  std::string text = TextVectors(kRows);
  std::string binary = BinaryVectors(kRows);
  auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text. When "\n" becomes "\r\n", resuming at the same
    // place would find the new line feed again and never end.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool binary;
  };
  // The last case takes out just the line feed before "river", so the file mixes rows with and
  // without one. Replacing every "\n" instead would also remove the one that ends the header.
  std::vector<Case> cases = {
      {"text as lumora writes it", text, false},
      {"text without the blank after the last value", replace_all(text, " \n", "\n"), false},
      {"text with carriage returns", replace_all(text, "\n", "\r\n"), false},
      {"text without a final line feed", text.substr(0, text.size() - 1), false},
      {"text with tabs", replace_all(text, " ", "\t"), false},
      {"text without a header", text.substr(text.find('\n') + 1), false},
      {"binary as lumora writes it", binary, true},
      {"binary without a final line feed", binary.substr(0, binary.size() - 1), true},
      {"binary with no line feeds between rows", replace_all(binary, "\nriver", "river"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VectorTable t = Load(c.bytes);
    EXPECT_EQ(t.binary, c.binary);
    ExpectTableOfRows(t);
  }
}

TEST_F(VectorTableTest, FaultyFilesNameTheLine) {
  std::string binary = BinaryVectors(kRows);
  struct Case {
    std::string bytes;
    const char* message;
  };
  std::vector<Case> cases = {
      {"", "v: the file is empty"},
      {"2 2\na 1 2 \n", "v: line 3: the file ends after 1 rows; the header says 2"},
      {"1 2\na 1 2 \nb 3 4 \n", "v: line 3: more rows than the header's 1"},
      {"2 2\na 1 2 \nb 3 \n", "v: line 3: expected 2 values, found 1"},
      {"2 2\na 1 2 \nb 3 4 5 \n", "v: line 3: expected 2 values, found 3"},
      {"2 2\na 1 2 \nb 3 x4 \n", "v: line 3: 'x4' is not a number"},
      {"1 2\na 1 nan \n", "v: line 2: 'nan' is not a finite number"},
      {"3 2\na 1 2 \n\nb 1 1\n", "v: line 3: empty row"},
      {"2 0\n", "v: line 1: a vector length of 0 is out of range"},
      // Two whole numbers are a header, never a row named "-3".
      {"3 -3\na 1\n", "v: line 1: the header '3 -3' is out of range: the row count and the vector length are whole "
                       "numbers without a sign, the length from 1 to 100000"},
      {"-3 3\na 1 2 3\n", "v: line 1: the header '-3 3' is out of range: the row count and the vector length are "
                          "whole numbers without a sign, the length from 1 to 100000"},
      {"+3 3\na 1 2 3\n", "v: line 1: the header '+3 3' is out of range: the row count and the vector length are "
                          "whole numbers without a sign, the length from 1 to 100000"},
      {"18446744073709551617 3\na 1 2 3\n", "v: line 1: the header '18446744073709551617 3' is out of range: the row "
                                           "count and the vector length are whole numbers without a sign, the "
                                           "length from 1 to 100000"},
      {"hello world\n", "v: line 1: expected a header 'rows length' or a row of a name and numbers"},
      {binary.substr(0, binary.size() - 6), "v: line 5: row cut short: the file ends inside its values"},
      {"4 3" + binary.substr(binary.find('\n')) + "more", "v: line 6: more rows than the header's 4"},
      {"5 3" + binary.substr(binary.find('\n')), "v: line 6: the file ends after 4 rows; the header says 5"},
  };
  for (const Case& c : cases) {
    // Some of these inputs hold raw floats, so the trace shows no more than their first 40 bytes.
    SCOPED_TRACE(c.bytes.substr(0, 40));
    EXPECT_EQ(FailureOf(c.bytes), c.message);
  }
}

// Large binary files are read on several threads, each over a share of the
// rows: the same table as the text form read on one, and of several faults
// the one on the earliest line.
TEST_F(VectorTableTest, BinaryRowsReadOnThreadsMatchTheText) {
  std::vector<Row> rows;
  for (int r = 0; r < 70000; r++) {
    // The values are whole numbers from -3 to 3 and 0.5, which both a float and a short decimal
    // hold exactly, so the text form loses nothing against the binary one. The constant 0.5 also
    // keeps each row from being all zeros by chance.
    rows.push_back({"r" + std::to_string(r), {static_cast<float>(r % 7) - 3, 0.5f, static_cast<float>(r % 3)}});
  }
  // The one zero row, so that the zero marks compared below are not all the same.
  rows[123].values = {0, 0, 0};
  VectorTable text = Load(TextVectors(rows));
  WriteFile(Path("v"), BinaryVectors(rows));
  // 70000 rows do not divide evenly by 3, so that run has a remainder to place; a row lost or read
  // twice would show in the comparison.
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    // Load has no parameter for threads, so the file is written once above and read here directly.
    VectorTable binary = LoadVectors(Path("v"), LoadOptions{false, threads});
    ASSERT_TRUE(binary.binary);
    ASSERT_EQ(binary.rows, text.rows);
    EXPECT_EQ(binary.name_bytes, text.name_bytes);
    EXPECT_EQ(binary.zero, text.zero);
    for (int64_t r = 0; r < text.rows; r++) {
      // Exact equality is meant: the same floats must be scaled to the same bits whichever form
      // and thread count they came through. The padding is compared too.
      for (int i = 0; i < text.stride; i++) ASSERT_EQ(binary.Row(r)[i], text.Row(r)[i]) << r;
    }
  }
  const float inf = std::numeric_limits<float>::infinity();
  rows[65000].values[1] = inf;
  std::string late_value_and_cut = BinaryVectors(rows);
  late_value_and_cut.resize(late_value_and_cut.size() - 5);
  EXPECT_EQ(FailureOf(late_value_and_cut), "v: line 65002: value 2 is not a finite number");
  // Row 65000 keeps its infinity, so there are two bad values far apart, and the earlier one has
  // to win however the rows are shared out.
  rows[40000].values[0] = -inf;
  EXPECT_EQ(FailureOf(BinaryVectors(rows)), "v: line 40002: value 1 is not a finite number");
}

// The form is told by the layout of the first row, not by whether its values
// read: a text file with a bad value is reported as text, also when its
// bytes happen to fill a binary row exactly.
TEST_F(VectorTableTest, ABadValueInTheFirstRowIsReportedAsText) {
  struct Case {
    std::string bytes;
    const char* message;
  };
  // In the "1e39" case the four characters are as long as the single float that the header
  // promises, so length alone cannot tell the forms apart. The number is also past the largest
  // float, about 3.4e38, though a double would hold it. An unprintable byte is expected in the
  // message as an escape.
  const Case cases[] = {
      {"2 2\na 0,1 0.5\nb 1 2\n", "v: line 2: '0,1' is not a number"},
      {"1 2\na 0,1 0.5\n", "v: line 2: '0,1' is not a number"},  // "0,1 0.5\n" is 8 bytes: two floats
      {"1 2\na 0x1p3 1\n", "v: line 2: '0x1p3' is not a number"},
      {"2 3\na 0x1p3 1 2\nb 1 2 3\n", "v: line 2: '0x1p3' is not a number"},
      {"1 2\na 1 0.\x01\n", "v: line 2: '0.\\x01' is not a number"},  // 4 + 4 bytes again
      {"1 1\na 1e39\n", "v: line 2: '1e39' is not a finite number"},
      {"1 3\na 1 2\n", "v: line 2: expected 3 values, found 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FailureOf(c.bytes), c.message);
  }
}

// Short binary rows whose bytes hold no blank also fit the text layout; they
// are told by bytes no text number holds.
TEST_F(VectorTableTest, ShortBinaryRowsAreStillBinary) {
  // As an example, 1.0f consists of the bytes 00, 00, 80 and 3F: none is a blank, so the row looks
  // like a name and one field, but a zero byte cannot be part of a number in text.
  const std::vector<std::vector<Row>> tables = {
      {{"a", {1}}, {"b", {-2}}},
      {{"a", {1.5f}}, {"b", {0.25f}}},
      {{"a", {1, 1}}, {"b", {2, 0.5f}}},
  };
  for (const std::vector<Row>& rows : tables) {
    SCOPED_TRACE(rows[0].values.size());
    VectorTable t = Load(BinaryVectors(rows));
    EXPECT_TRUE(t.binary);
    ASSERT_EQ(t.rows, 2);
    EXPECT_EQ(t.Name(1), "b");
  }
}

// Values too small for a float read as zero, as they would be stored.
TEST_F(VectorTableTest, UnderflowReadsAsZero) {
  // The smallest float is about 1.4e-45, so 1e-50 becomes 0 and the second row is (0, 3), which
  // scales to (0, 1).
  VectorTable t = Load("2 2\na 1 2\nb 1e-50 3\n");
  EXPECT_FLOAT_EQ(t.Row(1)[0], 0.0f);
  EXPECT_FLOAT_EQ(t.Row(1)[1], 1.0f);
  // Without a header the tiny number stands in the first line, which must still be recognised as a
  // row. A count of 2 shows that the line was not consumed as a header.
  t = Load("a 1e-50 1\nb -1e-300 2\n");
  EXPECT_EQ(t.rows, 2);
  EXPECT_FLOAT_EQ(t.Row(1)[1], 1.0f);
}

// Squares of values past about 1.8e19 overflow a float and those below about
// 1e-19 vanish: such rows are still scaled to unit length, not zeroed.
TEST_F(VectorTableTest, HugeAndTinyRowsNormaliseToUnitLength) {
  const float max = std::numeric_limits<float>::max();
  const float least = std::numeric_limits<float>::denorm_min();
  // Each row breaks a simpler way of scaling. The squares of "huge" exceed the float range, the
  // length of "largest" is itself more than a float holds, and for "least" even the reciprocal of
  // the length would overflow.
  const std::vector<Row> rows = {
      {"huge", {3e19f, 4e19f, 0}},    {"largest", {max, max, max}}, {"tiny", {3e-30f, 0, 4e-30f}},
      {"least", {0, least, 0}},       {"plain", {3, 4, 0}},         {"zero", {0, 0, 0}},
  };
  const std::vector<std::vector<float>> unit = {
      {0.6f, 0.8f, 0}, {0.57735027f, 0.57735027f, 0.57735027f}, {0.6f, 0, 0.8f}, {0, 1, 0}, {0.6f, 0.8f, 0},
  };
  // TextVectors writes %lf, which loses the tiny values.
  std::string text = "6 3\n";
  for (const Row& row : rows) {
    text += row.name;
    // Nine significant digits are enough to bring any finite float back unchanged.
    for (float v : row.values) text += " " + Format("%.9g", static_cast<double>(v));
    text += "\n";
  }
  for (const std::string& bytes : {BinaryVectors(rows), text}) {
    VectorTable t = Load(bytes);
    ASSERT_EQ(t.rows, 6);
    // The loop covers the five rows that have a unit vector; the sixth is all zeros and is checked
    // by its mark alone.
    for (size_t r = 0; r < unit.size(); r++) {
      SCOPED_TRACE(rows[r].name);
      EXPECT_EQ(t.zero[r], 0);
      for (int i = 0; i < 3; i++) EXPECT_NEAR(t.Row(static_cast<int64_t>(r))[i], unit[r][i], 1e-6);
    }
    EXPECT_EQ(t.zero[5], 1);
  }
}

TEST_F(VectorTableTest, DuplicatesKeepTheFirstRowAndAreWarnedOnce) {
  VectorTable t = Load(TextVectors({{"a", {1, 0}}, {"b", {0, 1}}, {"a", {0, 1}}, {"b", {1, 1}}, {"c", {1, 1}}}));
  ASSERT_EQ(t.rows, 3);
  EXPECT_EQ(t.Name(2), "c");
  EXPECT_EQ(t.Find("c"), 2);
  EXPECT_FLOAT_EQ(t.Row(t.Find("a"))[0], 1.0f);
  // The value shows that vectors move up together with their names: the dropped "a" that stood in
  // this place would give 0.
  EXPECT_FLOAT_EQ(t.Row(2)[0], std::sqrt(0.5f));
  ASSERT_EQ(t.warnings.size(), 1u);
  EXPECT_EQ(t.warnings[0], Path("v") + ": 2 duplicate names (first 'a' on line 4); the first row of each is kept");
}

TEST_F(VectorTableTest, ZeroVectorsAreMarkedAndWarnedOnce) {
  VectorTable t = Load(TextVectors({{"a", {1, 0}}, {"z1", {0, 0}}, {"z2", {0, -0.0f}}}));
  // Negative zero counts as zero, so "z2" is marked although its sign bit is set.
  EXPECT_EQ(t.zero, (std::vector<unsigned char>{0, 1, 1}));
  ASSERT_EQ(t.warnings.size(), 1u);
  EXPECT_EQ(t.warnings[0], Path("v") + ": 2 zero vectors (first 'z1'); never shown as a neighbour");
}

TEST(RowKindTest, ClassifiesNames) {
  struct Case {
    const char* name;
    bool any_ids;
    RowKind kind;
  };
  // An id is 12 characters long, and a sense is a word, an underscore and an id. With nothing
  // before the underscore there is no word, so "_wn:09213565n" is not a sense.
  const Case cases[] = {
      {"bank", false, RowKind::kWord},
      {"wn:09213565n", false, RowKind::kSynset},
      {"wn:00001740s", false, RowKind::kSynset},
      {"wn:0921356xn", false, RowKind::kWord},
      {"wn:09213565x", false, RowKind::kWord},
      {"bank_wn:09213565n", false, RowKind::kSense},
      {"_wn:09213565n", false, RowKind::kWord},
      {"ABCDEFGHIJKL", false, RowKind::kWord},
      {"ABCDEFGHIJKL", true, RowKind::kSynset},
      {"bank_ABCDEFGHIJKL", true, RowKind::kSense},
      {"bank_ABCDEFGHIJKL", false, RowKind::kWord},
      {"institutions", true, RowKind::kSynset},  // why any ids are asked for, not assumed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyName(c.name, c.any_ids), c.kind) << c.name;
  }
  EXPECT_EQ(SynsetIdOf("bank_wn:09213565n", RowKind::kSense), "wn:09213565n");
  EXPECT_EQ(SenseWordOf("bank_wn:09213565n", RowKind::kSense), "bank");
}

}  // namespace
}  // namespace lumora::query
