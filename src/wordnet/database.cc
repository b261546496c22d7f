#include "wordnet/database.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "base/error.h"

namespace lumora::wordnet {

namespace {

uint64_t SynsetKey(int pos, uint32_t offset) { return (uint64_t(pos) << 32) | offset; }

// Messages carry no line feed: the program adds its name and one.
std::string Malformed(const std::string& path, size_t line) {
  return "malformed WordNet file " + path + " at line " + std::to_string(line);
}

constexpr const char* kUnknownOffset = ": missing or unknown synset offset";

// The contents of one database file, which must have entries.
void ReadDatabaseFile(const std::string& path, std::string* contents) {
  bool not_regular;
  if (!ReadWholeFile(path, contents, &not_regular)) {
    if (not_regular) throw Error("WordNet file " + path + " is not a regular file");
    throw Error("cannot read WordNet file " + path +
                " (install the Debian package wordnet-base, or name the database folder with -wordnet)");
  }
  // Every file of a real database has entries; one without any is a wrong or
  // truncated copy, which would otherwise go unnoticed as missing senses.
  if (!HasEntries(*contents)) throw Error("empty WordNet file " + path);
}

using SynsetIndex = std::unordered_map<uint64_t, uint32_t>;  // (part of speech, offset) -> synset

// The data files: synsets, their index, and the links between them.
void LoadSynsets(const std::string& dir, WordNet* wordnet, SynsetIndex* synset_index) {
  WordNet& wn = *wordnet;
  struct RawPointer {
    uint32_t from;
    uint64_t to;
    int pos;
    size_t line;
  };
  std::vector<RawPointer> raw_pointers;
  std::string contents;
  DataLine parsed;

  for (int pos = 0; pos < kPosCount; ++pos) {
    std::string path = dir + "/data." + kPosFileName[pos];
    ReadDatabaseFile(path, &contents);
    ForEachLine(contents, [&](std::string_view line, size_t number) {
      if (!ParseDataLine(line, &parsed) || PosOfLetter(parsed.ss_type) != pos) throw Error(Malformed(path, number));
      uint32_t index = wn.synsets.size();
      if (!synset_index->emplace(SynsetKey(pos, parsed.offset), index).second)
        throw Error(Malformed(path, number) + ": synset listed twice");
      wn.synsets.push_back({parsed.offset, Pos(pos)});
      WriteSynsetId(&wn.synsets.back());
      for (const DataLine::Pointer& p : parsed.pointers)
        raw_pointers.push_back({index, SynsetKey(PosOfLetter(p.pos), p.offset), pos, number});
      return true;
    });
  }

  // Links in both directions, sorted, as one flat array.
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  edges.reserve(raw_pointers.size() * 2);
  for (const RawPointer& p : raw_pointers) {
    auto it = synset_index->find(p.to);
    if (it == synset_index->end())
      throw Error(Malformed(dir + "/data." + kPosFileName[p.pos], p.line) + ": pointer to a missing synset");
    if (it->second == p.from) continue;
    edges.push_back({p.from, it->second});
    edges.push_back({it->second, p.from});
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  wn.links.reserve(edges.size());
  size_t e = 0;
  for (uint32_t s = 0; s < wn.synsets.size(); ++s) {
    wn.synsets[s].links_begin = wn.links.size();
    for (; e < edges.size() && edges[e].first == s; ++e) wn.links.push_back(edges[e].second);
    wn.synsets[s].links_end = wn.links.size();
  }
}

// Where the index files name each sense's synset, in file order, so that
// the senses can be tied to the synsets once the data files are read.
struct SenseSources {
  struct Listed {
    uint64_t synset_key;
    int pos;
    size_t line;
  };
  std::vector<Listed> listed;      // every offset of the index files, in order
  std::vector<uint32_t> sense_of;  // per WordNet::senses entry: its place in listed
};

// The index files, the tag counts and the exception lists: everything about
// lemmas. The senses' synsets are left for TieSensesToSynsets (sources says
// where each was listed).
void LoadLemmas(const std::string& dir, WordNet* wordnet, SenseSources* sources,
                void (*with_lemmas)(WordNet*)) {
  WordNet& wn = *wordnet;
  std::string contents;
  // The index: senses of each lemma, grouped by lemma and part of speech.
  struct Entry {
    uint32_t lemma;
    int pos;
    uint32_t first_sense;  // into sources->listed
    uint32_t count;
  };
  std::vector<Entry> entries;
  IndexLine parsed;
  for (int pos = 0; pos < kPosCount; ++pos) {
    std::string path = dir + "/index." + kPosFileName[pos];
    ReadDatabaseFile(path, &contents);
    ForEachLine(contents, [&](std::string_view line, size_t number) {
      bool offsets_missing;
      if (!ParseIndexLine(line, &parsed, &offsets_missing) || PosOfLetter(parsed.pos) != pos)
        throw Error(Malformed(path, number) + (offsets_missing ? kUnknownOffset : ""));
      auto [index, added] = wn.lemma_ids.Emplace(parsed.lemma, wn.lemmas.size());
      if (added) wn.lemmas.emplace_back();
      entries.push_back({wn.lemma_ids.At(index), pos, uint32_t(sources->listed.size()),
                         uint32_t(parsed.offsets.size())});
      for (uint32_t offset : parsed.offsets) sources->listed.push_back({SynsetKey(pos, offset), pos, number});
      return true;
    });
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.lemma != b.lemma ? a.lemma < b.lemma : a.pos < b.pos;
  });
  wn.senses.reserve(sources->listed.size());
  sources->sense_of.reserve(sources->listed.size());
  size_t next = 0;
  for (uint32_t l = 0; l < wn.lemmas.size(); ++l) {
    Lemma& lemma = wn.lemmas[l];
    for (int pos = 0; pos < kPosCount; ++pos) {
      lemma.pos_begin[pos] = wn.senses.size();
      // A lemma listed twice in one file keeps the first listing only.
      bool seen = false;
      for (; next < entries.size() && entries[next].lemma == l && entries[next].pos == pos; ++next) {
        if (seen) continue;
        seen = true;
        for (uint32_t i = 0; i < entries[next].count; ++i) {
          wn.senses.push_back({0, 0, uint16_t(i + 1)});
          sources->sense_of.push_back(entries[next].first_sense + i);
        }
      }
    }
    lemma.pos_begin[kPosCount] = wn.senses.size();
  }

  std::string path = dir + "/cntlist.rev";
  ReadDatabaseFile(path, &contents);
  TagCountLine count;
  ForEachLine(contents, [&](std::string_view line, size_t number) {
    if (!ParseTagCountLine(line, &count)) throw Error(Malformed(path, number));
    const Lemma* lemma = FindLemma(wn, count.lemma);
    int pos = count.pos;
    if (lemma && count.sense_number >= 1 && count.sense_number <= lemma->pos_begin[pos + 1] - lemma->pos_begin[pos])
      wn.senses[lemma->pos_begin[pos] + count.sense_number - 1].tag_count = count.tag_count;
    return true;
  });

  ExceptionLine exception;
  for (int pos = 0; pos < kPosCount; ++pos) {
    path = dir + "/" + kPosFileName[pos] + ".exc";
    ReadDatabaseFile(path, &contents);
    ForEachLine(contents, [&](std::string_view line, size_t number) {
      if (!ParseExceptionLine(line, &exception)) throw Error(Malformed(path, number));
      std::vector<std::string>& bases = wn.exceptions[pos].At(wn.exceptions[pos].Emplace(exception.inflected).first);
      for (std::string_view base : exception.bases) bases.emplace_back(base);
      return true;
    });
  }

  // Tokens are looked up with hyphens as underscores; lemmas that WordNet
  // spells with a hyphen ("well-known") are found under that spelling too.
  std::vector<std::pair<std::string, uint32_t>> aliases;
  for (const auto& [lemma, id] : wn.lemma_ids.entries) {
    if (lemma.find('-') == std::string::npos) continue;
    std::string alias = lemma;
    std::replace(alias.begin(), alias.end(), '-', '_');
    aliases.push_back({std::move(alias), id});
  }
  std::sort(aliases.begin(), aliases.end());
  for (auto& [alias, id] : aliases) wn.lemma_ids.Emplace(alias, id);

  if (with_lemmas) with_lemmas(&wn);
}

// Gives each sense its synset. Throws naming the first offset of the index
// files (in file order) that no data file holds.
void TieSensesToSynsets(const std::string& dir, const SynsetIndex& synset_index, const SenseSources& sources,
                        WordNet* wn) {
  std::vector<uint32_t> synset_of(sources.listed.size());
  for (size_t i = 0; i < sources.listed.size(); ++i) {
    const SenseSources::Listed& listed = sources.listed[i];
    auto found = synset_index.find(listed.synset_key);
    if (found == synset_index.end())
      throw Error(Malformed(dir + "/index." + kPosFileName[listed.pos], listed.line) + kUnknownOffset);
    synset_of[i] = found->second;
  }
  for (size_t s = 0; s < wn->senses.size(); ++s) wn->senses[s].synset = synset_of[sources.sense_of[s]];
}

}  // namespace

void LoadDatabase(const std::string& dir, WordNet* wordnet, void (*with_lemmas)(WordNet*)) {
  WordNet& wn = *wordnet;
  wn = WordNet();
  // The synsets and the lemmas are read at once on two threads (they fill
  // different members); the senses are tied to their synsets after. Errors
  // are those a reading in file order meets first: the data files', then an
  // index file's (an unknown offset comes before anything the lemma side met
  // later), then the rest.
  SynsetIndex synset_index;
  std::string synset_error;
  bool synsets_ok = false;
  std::thread synsets([&] {
    try {
      LoadSynsets(dir, &wn, &synset_index);
      synsets_ok = true;
    } catch (const Error& error) {
      synset_error = error.what();
    } catch (const std::bad_alloc&) {
      synset_error = "Memory allocation failed";
    }
  });
  SenseSources sources;
  std::string lemma_error;
  bool lemmas_ok = false;
  try {
    LoadLemmas(dir, &wn, &sources, with_lemmas);
    lemmas_ok = true;
  } catch (const Error& error) {
    lemma_error = error.what();
  } catch (const std::bad_alloc&) {
    lemma_error = "Memory allocation failed";
  }
  synsets.join();
  if (!synsets_ok) throw Error(synset_error);
  TieSensesToSynsets(dir, synset_index, sources, &wn);
  if (!lemmas_ok) throw Error(lemma_error);
}

const Lemma* FindLemma(const WordNet& wordnet, std::string_view lemma) {
  const uint32_t* id = wordnet.lemma_ids.Get(lemma);
  return id ? &wordnet.lemmas[*id] : nullptr;
}

bool HasSenses(const WordNet& wordnet, std::string_view lemma, Pos pos) {
  const Lemma* entry = FindLemma(wordnet, lemma);
  return entry && entry->pos_begin[pos + 1] > entry->pos_begin[pos];
}

void WriteSynsetId(Synset* synset) { WriteSynsetId(synset->offset, synset->pos, synset->id); }

void AppendSynsetId(const Synset& synset, std::string* out) { out->append(synset.id, kSynsetIdLength); }

}  // namespace lumora::wordnet
