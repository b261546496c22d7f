#pragma once

#include "query/session.h"

namespace lumora::query {

// -neighbours QUERY: the answer; fails for an unknown name.
int RunNeighbours(Session* session, const std::string& query);

// Queries from `fd`, one per line: those that are ready together are answered
// together as one matrix product, each answer flushed as it is printed. A
// faulty query gets a message on the error stream; the others go on.
int RunQueryStream(Session* session, int fd);

// -senses WORD: its senses or synsets; fails for an unknown word. A synset
// id lists the senses of each of the synset's lemmas (WordNet's, and the
// words of the table's senses of it), one block each.
int RunSenses(Session* session, const std::string& word);

}  // namespace lumora::query
