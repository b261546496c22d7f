#include "annotate/wordnet.h"

#include "annotate/morphy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

namespace lumora::annotate {

namespace {

// Cursor over the blank-separated fields of one line.
struct Fields {
  std::string_view rest;
  bool Next(std::string_view* field) {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    size_t end = rest.find(' ');
    *field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return true;
  }
  bool Number(uint32_t* value, int base = 10) {
    std::string_view field;
    if (!Next(&field) || field.empty() || field.size() > 9) return false;
    uint32_t v = 0;
    for (char c : field) {
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return false;
      v = v * base + digit;
    }
    *value = v;
    return true;
  }
};

uint64_t SynsetKey(int pos, uint32_t offset) { return (uint64_t(pos) << 32) | offset; }

std::string Malformed(const std::string& path, size_t line) {
  return "malformed WordNet file " + path + " at line " + std::to_string(line);
}

constexpr const char* kUnknownOffset = ": missing or unknown synset offset";

std::string Unreadable(const std::string& path) {
  return "cannot read WordNet file " + path +
         " (install the Debian package wordnet-base, or name the database folder with -wordnet)";
}

}  // namespace

int PosOfLetter(char letter) {
  switch (letter) {
    case 'n': return kNoun;
    case 'v': return kVerb;
    case 'a': case 's': return kAdj;
    case 'r': return kAdv;
    default: return -1;
  }
}

bool ReadWholeFile(const std::string& path, std::string* contents) {
  // Read straight into a string of the file's size: a stream would copy the
  // database's 30 MB several times over while growing its buffer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  size_t expected = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? size_t(info.st_size) : 0;
  contents->resize(expected + 1);  // the extra byte sees the end without another read
  size_t done = 0;
  bool ok = true;
  while (true) {
    if (done == contents->size()) contents->resize(2 * done);
    ssize_t got = read(fd, contents->data() + done, contents->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    done += got;
  }
  close(fd);
  contents->resize(done);
  return ok;
}

bool ParseDataLine(std::string_view line, DataLine* parsed) {
  size_t bar = line.find(" | ");
  parsed->gloss = bar == std::string_view::npos ? std::string_view() : line.substr(bar + 3);
  Fields fields{line.substr(0, bar)};
  std::string_view field;
  uint32_t lex_filenum, word_count, pointer_count;
  if (!fields.Number(&parsed->offset) || !fields.Number(&lex_filenum) || !fields.Next(&field) ||
      field.size() != 1 || PosOfLetter(field[0]) < 0 || !fields.Number(&word_count, 16))
    return false;
  if (parsed->offset > 99999999) return false;  // ids hold 8 digits
  parsed->ss_type = field[0];
  parsed->words.clear();
  for (uint32_t i = 0; i < word_count; ++i) {
    std::string_view word, lex_id;
    if (!fields.Next(&word) || !fields.Next(&lex_id)) return false;
    // Adjectives may carry a syntactic marker such as "(p)".
    size_t paren = word.find('(');
    if (paren != std::string_view::npos && paren > 0) word = word.substr(0, paren);
    parsed->words.push_back(word);
  }
  if (!fields.Number(&pointer_count)) return false;
  parsed->pointers.clear();
  for (uint32_t i = 0; i < pointer_count; ++i) {
    std::string_view symbol, target_pos, source_target;
    uint32_t target;
    if (!fields.Next(&symbol) || !fields.Number(&target) || !fields.Next(&target_pos) ||
        target_pos.size() != 1 || PosOfLetter(target_pos[0]) < 0 || !fields.Next(&source_target))
      return false;
    parsed->pointers.push_back({target, target_pos[0]});
  }
  return true;
}

const Lemma* FindLemma(const WordNet& wordnet, std::string_view lemma) {
  // Heterogeneous lookup would need a transparent hash; lemmas are short.
  const uint32_t* id = wordnet.lemma_ids.Get(lemma);
  return id ? &wordnet.lemmas[*id] : nullptr;
}

bool HasSenses(const WordNet& wordnet, std::string_view lemma, Pos pos) {
  const Lemma* entry = FindLemma(wordnet, lemma);
  return entry && entry->pos_begin[pos + 1] > entry->pos_begin[pos];
}

void AppendSynsetId(const Synset& synset, std::string* out) { out->append(synset.id, 12); }

void WriteSynsetId(Synset* synset) {
  char* id = synset->id;
  id[0] = 'w', id[1] = 'n', id[2] = ':';
  uint32_t offset = synset->offset;
  for (int i = 10; i >= 3; --i, offset /= 10) id[i] = char('0' + offset % 10);
  id[11] = kPosLetter[synset->pos];
}

namespace {

using SynsetIndex = std::unordered_map<uint64_t, uint32_t>;  // (part of speech, offset) -> synset

// The data files: synsets, their index, and the links between them.
bool LoadSynsets(const std::string& dir, WordNet* wordnet, SynsetIndex* synset_index, std::string* error) {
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
    if (!ReadWholeFile(path, &contents)) return *error = Unreadable(path), false;
    bool ok = ForEachLine(contents, [&](std::string_view line, size_t number) {
      if (!ParseDataLine(line, &parsed) || PosOfLetter(parsed.ss_type) != pos) {
        *error = Malformed(path, number);
        return false;
      }
      uint32_t index = wn.synsets.size();
      if (!synset_index->emplace(SynsetKey(pos, parsed.offset), index).second) {
        *error = Malformed(path, number) + ": synset listed twice";
        return false;
      }
      wn.synsets.push_back({parsed.offset, Pos(pos)});
      WriteSynsetId(&wn.synsets.back());
      for (const DataLine::Pointer& p : parsed.pointers)
        raw_pointers.push_back({index, SynsetKey(PosOfLetter(p.pos), p.offset), pos, number});
      return true;
    });
    if (!ok) return false;
  }

  // Links in both directions, sorted, as one flat array.
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  edges.reserve(raw_pointers.size() * 2);
  for (const RawPointer& p : raw_pointers) {
    auto it = synset_index->find(p.to);
    if (it == synset_index->end()) {
      *error = Malformed(dir + "/data." + kPosFileName[p.pos], p.line) + ": pointer to a missing synset";
      return false;
    }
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
  return true;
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

// The index files, the tag counts, the exception lists and the multiword
// spellings: everything about lemmas. The senses' synsets are left for
// TieSensesToSynsets (sources says where each was listed).
bool LoadLemmas(const std::string& dir, WordNet* wordnet, SenseSources* sources, std::string* error) {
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
  for (int pos = 0; pos < kPosCount; ++pos) {
    std::string path = dir + "/index." + kPosFileName[pos];
    if (!ReadWholeFile(path, &contents)) return *error = Unreadable(path), false;
    bool ok = ForEachLine(contents, [&](std::string_view line, size_t number) {
      Fields fields{line};
      std::string_view lemma, letter, symbol;
      uint32_t synset_count, pointer_count, sense_count, tagged_count;
      bool ok = fields.Next(&lemma) && fields.Next(&letter) && letter.size() == 1 &&
                PosOfLetter(letter[0]) == pos && fields.Number(&synset_count) &&
                fields.Number(&pointer_count);
      for (uint32_t i = 0; ok && i < pointer_count; ++i) ok = fields.Next(&symbol);
      ok = ok && fields.Number(&sense_count) && fields.Number(&tagged_count) && synset_count > 0 &&
           synset_count < 65536;
      if (!ok) {
        *error = Malformed(path, number);
        return false;
      }
      auto [index, added] = wn.lemma_ids.Emplace(lemma, wn.lemmas.size());
      if (added) wn.lemmas.emplace_back();
      Entry entry{wn.lemma_ids.At(index), pos, uint32_t(sources->listed.size()), synset_count};
      for (uint32_t i = 0; i < synset_count; ++i) {
        uint32_t offset;
        if (!fields.Number(&offset)) {
          *error = Malformed(path, number) + kUnknownOffset;
          return false;
        }
        sources->listed.push_back({SynsetKey(pos, offset), pos, number});
      }
      entries.push_back(entry);
      return true;
    });
    if (!ok) return false;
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

  // Tag counts: "lemma%ss_type:... sense_number tag_count".
  std::string path = dir + "/cntlist.rev";
  if (!ReadWholeFile(path, &contents)) return *error = Unreadable(path), false;
  bool ok = ForEachLine(contents, [&](std::string_view line, size_t number) {
    Fields fields{line};
    std::string_view key;
    uint32_t sense_number, tag_count;
    size_t percent;
    if (!fields.Next(&key) || (percent = key.find('%')) == std::string_view::npos ||
        percent + 1 >= key.size() || key[percent + 1] < '1' || key[percent + 1] > '5' ||
        !fields.Number(&sense_number) || !fields.Number(&tag_count)) {
      *error = Malformed(path, number);
      return false;
    }
    static constexpr int kPosOfType[] = {kNoun, kVerb, kAdj, kAdv, kAdj};
    int pos = kPosOfType[key[percent + 1] - '1'];
    const Lemma* lemma = FindLemma(wn, key.substr(0, percent));
    if (lemma && sense_number >= 1 && sense_number <= lemma->pos_begin[pos + 1] - lemma->pos_begin[pos])
      wn.senses[lemma->pos_begin[pos] + sense_number - 1].tag_count = tag_count;
    return true;
  });
  if (!ok) return false;

  for (int pos = 0; pos < kPosCount; ++pos) {
    path = dir + "/" + kPosFileName[pos] + ".exc";
    if (!ReadWholeFile(path, &contents)) return *error = Unreadable(path), false;
    ForEachLine(contents, [&](std::string_view line, size_t) {
      Fields fields{line};
      std::string_view inflected, base;
      if (!fields.Next(&inflected)) return true;
      std::vector<std::string>& bases = wn.exceptions[pos].At(wn.exceptions[pos].Emplace(inflected).first);
      while (fields.Next(&base)) bases.emplace_back(base);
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

  IndexMultiwordSpellings(&wn);
  return true;
}

// Gives each sense its synset. False with *error naming the first offset of
// the index files (in file order) that no data file holds.
bool TieSensesToSynsets(const std::string& dir, const SynsetIndex& synset_index, const SenseSources& sources,
                        WordNet* wn, std::string* error) {
  std::vector<uint32_t> synset_of(sources.listed.size());
  for (size_t i = 0; i < sources.listed.size(); ++i) {
    const SenseSources::Listed& listed = sources.listed[i];
    auto found = synset_index.find(listed.synset_key);
    if (found == synset_index.end()) {
      *error = Malformed(dir + "/index." + kPosFileName[listed.pos], listed.line) + kUnknownOffset;
      return false;
    }
    synset_of[i] = found->second;
  }
  for (size_t s = 0; s < wn->senses.size(); ++s) wn->senses[s].synset = synset_of[sources.sense_of[s]];
  return true;
}

}  // namespace

bool LoadWordNet(const std::string& dir, WordNet* wordnet, std::string* error) {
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
  std::thread synsets([&] { synsets_ok = LoadSynsets(dir, &wn, &synset_index, &synset_error); });
  SenseSources sources;
  std::string lemma_error;
  bool lemmas_ok = LoadLemmas(dir, &wn, &sources, &lemma_error);
  synsets.join();
  if (!synsets_ok) return *error = synset_error, false;
  if (!TieSensesToSynsets(dir, synset_index, sources, &wn, error)) return false;
  if (!lemmas_ok) return *error = lemma_error, false;
  return true;
}

}  // namespace lumora::annotate
