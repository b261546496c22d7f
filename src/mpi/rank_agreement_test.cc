// Runs under mpirun with 2 to 4 ranks (see ranks_test_main.cc).
#include "mpi/rank_agreement.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mpi/ranks_test_support.h"

namespace {

using namespace lumora;

std::string MakeTempDir() {
  char path[] = "/tmp/lumora_agreement_XXXXXX";
  return mkdtemp(path) ? path : "";
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A failure on some ranks reaches every rank; only the lowest failing rank
// holds the message, so that it is printed once.
TEST(OnEveryRank, TheLowestFailingRankSpeaksForAll) {
  for (int failing_from : {0, 1, Ranks() - 1}) {
    bool thrown = false;
    try {
      OnEveryRank(MPI_COMM_WORLD, [&] {
        if (Rank() >= failing_from) Fail("rank %d failed", Rank());
      });
    } catch (const FailedTogether& failure) {
      thrown = true;
      EXPECT_EQ(failure.error.has_value(), Rank() == failing_from) << "failing from rank " << failing_from;
      if (failure.error) EXPECT_EQ(std::string(failure.error->what()), "rank " + std::to_string(Rank()) + " failed");
    }
    EXPECT_TRUE(thrown) << "failing from rank " << failing_from;
  }
  EXPECT_NO_THROW(OnEveryRank(MPI_COMM_WORLD, [] {}));
}

// The digest holds the size and both ends of the file: a change there
// shows, one past 4 MB from either end does not (the price of reading 8 MB
// of a corpus of any size).
TEST(DigestOfCorpus, SizeAndBothEndsCount) {
  const std::string dir = MakeTempDir();
  const long long size = 2 * kCorpusDigestBytes + 1000;
  std::string bytes(static_cast<size_t>(size), 'a');
  for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = '\n';
  WriteFile(dir + "/base", bytes);
  const CorpusDigest base = DigestOfCorpus(dir + "/base");
  EXPECT_EQ(base.bytes, size);
  struct Case {
    const char* what;
    long long at;  // the byte changed; -1: one byte more
    bool shows;
  } cases[] = {
      {"first byte", 0, true},
      {"last byte of the head", kCorpusDigestBytes - 1, true},
      {"middle", kCorpusDigestBytes + 500, false},
      {"first byte of the tail", size - kCorpusDigestBytes, true},
      {"last byte", size - 1, true},
      {"one byte more", -1, true},
  };
  for (const Case& c : cases) {
    std::string changed = bytes;
    if (c.at < 0) changed += 'a';
    else changed[static_cast<size_t>(c.at)] = 'b';
    WriteFile(dir + "/changed", changed);
    const CorpusDigest digest = DigestOfCorpus(dir + "/changed");
    EXPECT_EQ(digest.bytes != base.bytes || digest.hash != base.hash, c.shows) << c.what;
  }
  // A small file is hashed whole, once.
  WriteFile(dir + "/small", "ab\n");
  WriteFile(dir + "/small2", "ba\n");
  EXPECT_NE(DigestOfCorpus(dir + "/small").hash, DigestOfCorpus(dir + "/small2").hash);
  try {
    DigestOfCorpus(dir + "/missing");
    ADD_FAILURE() << "a missing file has no digest";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "cannot open " + dir + "/missing");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
