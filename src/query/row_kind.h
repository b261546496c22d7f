#pragma once

// What a row of a vector file stands for, told from its name alone: lumora
// writes words, then synset ids (12 bytes each) or, in sense mode, sense keys
// (a word, "_" and an id).

#include <string_view>

namespace lumora::query {

enum class RowKind : unsigned char { kWord, kSynset, kSense };

inline constexpr size_t kSynsetIdLength = 12;

const char* KindName(RowKind kind);

// "wn:" + 8 digits + a WordNet part of speech letter (n, v, a, r, or s for an
// adjective satellite).
bool IsWordNetId(std::string_view name);

// With `any_ids`, every 12-byte name is a synset id (lumora's corpora allow
// any 12 bytes); otherwise only WordNet ids are.
bool IsSynsetId(std::string_view name, bool any_ids);

RowKind ClassifyName(std::string_view name, bool any_ids);

// The id a synset row or sense row refers to (empty for a word).
std::string_view SynsetIdOf(std::string_view name, RowKind kind);

// The word part of a sense key (empty for other kinds).
std::string_view SenseWordOf(std::string_view name, RowKind kind);

}  // namespace lumora::query
