/*
 * Checks that the ranks of an MPI job agree before work starts, and turns a failure on some ranks
 * into an exception on all of them. The settings check broadcasts rank 0's option values, and each
 * rank compares its own with them. The corpus check broadcasts rank 0's size and hash, then runs
 * the comparison through OnEveryRank. Both end in a minimum over the ranks that picks the one rank
 * to carry the message. These calls are collective: every rank of the communicator must make them
 * in the same order, or the others wait forever.
 */
#include "mpi/rank_agreement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <vector>

namespace lumora {

void OnEveryRank(MPI_Comm comm, const std::function<void()>& step) {
  int rank, ranks;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  std::optional<Error> error;
  try {
    step();
  } catch (const Error& e) {
    error = e;
  } catch (const std::bad_alloc&) {
    error = Error::Bare("Memory allocation failed");
  }
  // A rank that passed offers `ranks`, one above any real rank, so it never wins the minimum. With
  // 4 ranks where 1 and 3 fail, the offers are 4, 1, 4, 3 and rank 1 speaks. The errors are held
  // until after this reduction because a rank that left early would block the rest in it.
  int first = error ? rank : ranks;
  MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, comm);
  if (first == ranks) return;
  if (first == rank) throw FailedTogether{error};
  throw FailedTogether{};
}

namespace {

std::string Number(long long value) { return std::to_string(value); }
// Nine digits tell any two floats apart.
std::string Real(float value) { return Format("%.9g", static_cast<double>(value)); }
// A file name counts only as given or not: each node may have the file
// under a name of its own.
std::string Given(const std::string& path) { return path.empty() ? "not given" : "given"; }

}  // namespace

// The order matters beyond display: CheckSameSettings uses the position in this list as the
// option's number, so an earlier entry is reported first.
std::vector<std::pair<std::string, std::string>> AgreedOptions(const Settings& s, const CombineSettings& c) {
  return {
      {"-size", Number(s.layer1_size)},
      {"-train", Given(s.train_file)},
      {"-save-vocab", Given(s.save_vocab_file)},
      {"-read-vocab", Given(s.read_vocab_file)},
      {"-debug", Number(s.debug_mode)},
      {"-binary", Number(s.binary)},
      {"-cbow", Number(s.cbow)},
      {"-alpha", Real(s.alpha)},
      {"-output", Given(s.output_file)},
      {"-window", Number(s.window)},
      {"-sample", Real(s.sample)},
      {"-hs", Number(s.hs)},
      {"-negative", Number(s.negative)},
      {"-threads", Number(s.num_threads)},
      {"-iter", Number(s.iter)},
      {"-min-count", Number(s.min_count)},
      {"-classes", Number(s.classes)},
      {"-synsets_target", Number(s.synset_target_usage)},
      {"-synsets_input", Number(s.synset_input_usage)},
      {"-senses", Number(s.senses)},
      {"-update", Number(s.update)},
      {"-sync-words", Number(c.sync_words)},
      {"-sync-rows", Number(c.frequent_rows)},
      {"-sync-rule", c.rule < 0 ? "not given" : Number(c.rule)},
      {"-sync-bits", Number(c.bits)},
      {"-sync-overlap", c.overlap_given ? Number(c.overlap) : "not given"},
      {"-interleave", Number(c.interleave)},
  };
}

namespace {

// Rank 0's `bytes`, on every rank.
std::string FromRank0(MPI_Comm comm, std::string bytes) {
  // The length travels first, since a rank's own string may be longer or shorter and the second
  // broadcast needs the same count everywhere.
  long long size = static_cast<long long>(bytes.size());
  MPI_Bcast(&size, 1, MPI_LONG_LONG, 0, comm);
  bytes.resize(static_cast<size_t>(size));
  MPI_Bcast(bytes.data(), static_cast<int>(size), MPI_CHAR, 0, comm);
  return bytes;
}

}  // namespace

void CheckSameSettings(MPI_Comm comm, const Settings& settings, const CombineSettings& combine) {
  int rank, ranks;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  const auto own = AgreedOptions(settings, combine);
  std::string packed;
  // A zero byte ends each value, so that "1", "23" and "12", "3" stay different once joined.
  for (const auto& [name, value] : own) packed += value + '\0';
  const std::string first = FromRank0(comm, packed);
  // Each rank finds its first option that differs; the lowest such option,
  // then the lowest rank, speaks.
  long long differs = LLONG_MAX;
  size_t at = 0;
  std::string rank0_value;
  for (size_t i = 0; i < own.size(); i++) {
    const size_t end = first.find('\0', at);
    rank0_value = first.substr(at, end - at);
    at = end + 1;
    if (rank0_value != own[i].second) {
      // Option and rank share one number, so a single minimum settles both. With 4 ranks, option 9
      // on rank 2 gives 38, and option 4 on rank 3 gives 19 and wins; 19 / 4 leads back to option
      // 4.
      differs = static_cast<long long>(i) * ranks + rank;
      break;
    }
  }
  long long lowest = differs;
  MPI_Allreduce(MPI_IN_PLACE, &lowest, 1, MPI_LONG_LONG, MPI_MIN, comm);
  if (lowest == LLONG_MAX) return;
  // No two ranks can hold the same number, so exactly one gets past this line, with `rank0_value`
  // still at its first difference.
  if (lowest != differs) throw FailedTogether{};
  const auto& [name, value] = own[static_cast<size_t>(lowest / ranks)];
  throw FailedTogether{Error(Format(
      "the ranks were given different values of %s (rank 0: %s, rank %d: %s): every rank must take the same "
      "command line",
      name.c_str(), rank0_value.c_str(), rank, value.c_str()))};
}

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

uint64_t Fnv1a(uint64_t hash, const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; i++) hash = (hash ^ bytes[i]) * kFnvPrime;
  return hash;
}

// Hashes bytes [from, to) of `fd` into `hash`; false on a read error or a
// file cut short meanwhile.
bool HashRange(int fd, long long from, long long to, uint64_t& hash) {
  std::vector<unsigned char> buffer(1 << 20);
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<long long>(to - from, static_cast<long long>(buffer.size())));
    const ssize_t got = pread(fd, buffer.data(), want, from);
    // An interrupted read leaves `from` where it was, so the same bytes are asked for again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    hash = Fnv1a(hash, buffer.data(), static_cast<size_t>(got));
    from += got;
  }
  return true;
}

}  // namespace

CorpusDigest DigestOfCorpus(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) close(fd);
    Fail("cannot open %s", Printable(path).c_str());
  }
  CorpusDigest digest{static_cast<long long>(info.st_size), kFnvOffset};
  // The two ends, or the whole file where they would meet.
  const long long head_end = std::min(digest.bytes, kCorpusDigestBytes);
  // For 10 MB the tail starts at 6 MB; for 6 MB it starts at 4 MB, where the head ended, so no
  // byte is hashed twice. Up to 4 MB the tail is empty and adds nothing.
  const long long tail_start = std::max(head_end, digest.bytes - kCorpusDigestBytes);
  const bool read = HashRange(fd, 0, head_end, digest.hash) && HashRange(fd, tail_start, digest.bytes, digest.hash);
  // Closed before the check below, which may throw.
  close(fd);
  if (!read) Fail("cannot read %s", Printable(path).c_str());
  return digest;
}

void CheckSameCorpus(MPI_Comm comm, const std::string& path) {
  int rank;
  MPI_Comm_rank(comm, &rank);
  long long rank0[2] = {-1, 0};  // bytes (-1: rank 0 cannot read its copy), hash
  CorpusDigest own;
  if (rank == 0) {
    try {
      own = DigestOfCorpus(path);
      rank0[0] = own.bytes;
      rank0[1] = static_cast<long long>(own.hash);
    } catch (const Error&) {
    }
  }
  MPI_Bcast(rank0, 2, MPI_LONG_LONG, 0, comm);
  // Every rank sees the same broadcast value, so all return here together and none enters
  // OnEveryRank alone.
  if (rank0[0] < 0) return;
  OnEveryRank(comm, [&] {
    // Rank 0 has nothing to compare but must still join the reduction inside OnEveryRank.
    if (rank == 0) return;
    try {
      own = DigestOfCorpus(path);
    } catch (const Error& error) {
      throw Error(Format("rank %d %s", rank, error.what()));
    }
    if (own.bytes != rank0[0])
      Fail("the corpus %s has %lld bytes on rank %d but %lld on rank 0: every rank must read the same file",
           Printable(path).c_str(), own.bytes, rank, rank0[0]);
    if (own.hash != static_cast<uint64_t>(rank0[1]))
      Fail("the corpus %s on rank %d is not rank 0's (the same size, other bytes within %lld MB of its start or "
           "end): every rank must read the same file",
           Printable(path).c_str(), rank, kCorpusDigestBytes >> 20);
  });
}

}  // namespace lumora
