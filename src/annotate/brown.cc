#include "annotate/brown.h"

#include <algorithm>
#include <filesystem>

#include "annotate/wordnet.h"

namespace lumora::annotate {

int TagOfBrown(std::string_view tag) {
  if (tag.starts_with("fw-") || tag == "fw") return kTagOther;
  if (tag.starts_with("--")) return kTagPunct;
  size_t plus = tag.find('+');
  if (plus != std::string_view::npos && plus > 0) tag = tag.substr(0, plus);
  size_t dash = tag.find('-', 1);  // -tl, -hl, -nc: title, headline, cited
  if (dash != std::string_view::npos) tag = tag.substr(0, dash);
  // Tested apart because it holds no letter and would otherwise end below as punctuation.
  if (tag == "*") return kTagAdv;  // "not", "n't"
  while (tag.size() > 1 && tag.back() == '*') tag.remove_suffix(1);
  while (tag.size() > 1 && tag.back() == '$') tag.remove_suffix(1);  // possessives
  if (tag.starts_with("nn") || tag.starts_with("np") || tag.starts_with("nr")) return kTagNoun;
  if (tag.starts_with("vb") || tag.starts_with("be") || tag.starts_with("hv") || tag.starts_with("do"))
    return kTagVerb;
  if (tag == "md") return kTagModal;
  if (tag.starts_with("jj") || tag == "od") return kTagAdj;
  if (tag.starts_with("rb") || tag == "rn" || tag == "rp" || tag.starts_with("ql") || tag == "wrb")
    return kTagAdv;
  if (tag == "at" || tag == "ap" || tag.starts_with("ab") || tag.starts_with("dt") || tag == "wdt")
    return kTagDet;
  if (tag.starts_with("pp") || tag.starts_with("pn") || tag.starts_with("wp") || tag == "ex") return kTagPron;
  if (tag == "in") return kTagAdp;
  if (tag == "cc" || tag == "cs") return kTagConj;
  if (tag == "cd") return kTagNum;
  if (tag == "to") return kTagParticle;
  if (tag == "uh" || tag == "nil") return kTagOther;
  // A letter left over means a tag not listed above. Marks such as "." or the "(" cut from "(-hl"
  // hold none and count as punctuation.
  for (unsigned char c : tag)
    if (c >= 'a' && c <= 'z') return kTagOther;
  return kTagPunct;
}

bool ListBrownFiles(const std::string& dir, std::vector<std::string>* paths, std::string* error) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() == 4 && name[0] == 'c' && name[1] >= 'a' && name[1] <= 'r' && isdigit(name[2]) &&
        isdigit(name[3]))
      paths->push_back(entry.path().string());
  }
  std::sort(paths->begin(), paths->end());
  // A folder that cannot be opened sets ec and leaves the loop empty. Emptiness is judged on the
  // whole vector, so paths must come in empty for a folder without corpus files to be noticed.
  if (ec || paths->empty()) return *error = "no Brown corpus files in " + dir, false;
  return true;
}

bool ReadBrownTags(const std::string& path, std::vector<BrownSentence>* sentences, std::string* error) {
  std::string contents;
  if (!ReadWholeFile(path, &contents)) return *error = "cannot read " + path, false;
  return ForEachLine(contents, [&](std::string_view line, size_t) {
    BrownSentence sentence;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      if (i == start) continue;
      std::string_view token = line.substr(start, i - start);
      size_t slash = token.rfind('/');
      if (slash == std::string_view::npos || slash == 0 || slash + 1 == token.size())
        return *error = "malformed token in " + path + ": " + std::string(token), false;
      sentence.words.emplace_back(token.substr(0, slash));
      sentence.tags.emplace_back(token.substr(slash + 1));
    }
    if (!sentence.words.empty()) sentences->push_back(std::move(sentence));
    return true;
  });
}

bool ReadBrownFile(const std::string& path, std::vector<TaggedSentence>* sentences, std::string* error) {
  std::vector<BrownSentence> read;
  if (!ReadBrownTags(path, &read, error)) return false;
  for (BrownSentence& s : read) {
    TaggedSentence& sentence = sentences->emplace_back();
    sentence.words = std::move(s.words);
    for (const std::string& tag : s.tags) sentence.tags.push_back(TagOfBrown(tag));
  }
  return true;
}

}  // namespace lumora::annotate
