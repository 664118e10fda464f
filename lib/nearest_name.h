// The known name nearest to a mistyped one, for "did you mean ...?".
#ifndef KAVLOR_LIB_NEAREST_NAME_H
#define KAVLOR_LIB_NEAREST_NAME_H

#include <string>
#include <vector>

// The number of one-character insertions, deletions, substitutions and
// swaps of neighbours that turn `a` into `b`.
int edit_distance(const std::string& a, const std::string& b);

// The candidate nearest to `word` when it is at most `max_distance` edits
// away (the first of equals), "" otherwise or when `word` is a candidate.
std::string nearest_name(const std::string& word, const std::vector<std::string>& candidates,
                         int max_distance);

#endif  // KAVLOR_LIB_NEAREST_NAME_H
