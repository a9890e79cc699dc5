// The stable sort of ORDERBY: insertion sort up to 20 elements, a top-down
// merge sort above. The comparisons it is given need not be a strict weak
// order (NaN equals every number, a list equals a number, ...), so which
// pairs get compared matters for the result; this fixed procedure keeps the
// result defined and the same everywhere.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace orvala::taql {

namespace sort_detail {

// cmp(a, b) > 0: b goes before a. Equal elements keep their order.
template <class T, class Cmp>
void insertion(T* a, size_t n, Cmp& cmp) {
    for (size_t i = 1; i < n; ++i) {
        T x = std::move(a[i]);
        size_t j = i;
        for (; j > 0 && cmp(a[j - 1], x) > 0; --j) a[j] = std::move(a[j - 1]);
        a[j] = std::move(x);
    }
}

template <class T, class Cmp>
void merge_sort(T* a, T* tmp, size_t n, Cmp& cmp) {
    if (n <= 20) {
        insertion(a, n, cmp);
        return;
    }
    const size_t h = n / 2;
    merge_sort(a, tmp, h, cmp);
    merge_sort(a + h, tmp, n - h, cmp);
    // The left half moves aside; the merge fills a from the front and never
    // overtakes the right half's unread part.
    for (size_t k = 0; k < h; ++k) tmp[k] = std::move(a[k]);
    size_t l = 0, r = h, o = 0;
    while (l < h && r < n) {
        if (cmp(tmp[l], a[r]) > 0) a[o++] = std::move(a[r++]);
        else a[o++] = std::move(tmp[l++]);
    }
    while (l < h) a[o++] = std::move(tmp[l++]);
}

}  // namespace sort_detail

template <class T, class Cmp>
void stable_sort_by(std::span<T> items, Cmp cmp) {
    if (items.size() <= 20) {
        sort_detail::insertion(items.data(), items.size(), cmp);
        return;
    }
    std::vector<T> tmp(items.size() / 2 + 1);
    sort_detail::merge_sort(items.data(), tmp.data(), items.size(), cmp);
}

}  // namespace orvala::taql
