#pragma once

#include <vector>

namespace lumora::query {

// Ranks 1..n of the values, tied values sharing the mean of their ranks.
std::vector<double> AverageRanks(const std::vector<double>& values);

// Pearson's correlation; not a number when there are fewer than 2 values or
// one side does not vary.
double Pearson(const std::vector<double>& x, const std::vector<double>& y);

// Spearman's: Pearson's over the average ranks.
double Spearman(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace lumora::query
