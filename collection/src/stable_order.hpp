#pragma once
// Sorting that keeps equal elements in their order, without std::stable_sort: its temporary buffer
// (std::get_temporary_buffer) is deprecated in C++23 and fails the warnings-as-errors build.

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace quorvel::collection::detail {

template <typename T, typename Less>
void sort_keeping_order(std::span<T> items, Less less) {
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (less(items[a], items[b])) return true;
    return !less(items[b], items[a]) && a < b;
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  std::move(sorted.begin(), sorted.end(), items.begin());
}

}  // namespace quorvel::collection::detail
