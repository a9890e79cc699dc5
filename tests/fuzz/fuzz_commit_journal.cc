// The journal of a pending commit is read from the table directory when a
// table is opened, so its decoder must refuse any bytes cleanly. A journal
// that decodes must encode back to the same bytes; one whose steps read
// without the checksum (a damaged journal) must encode back to the same
// bytes but the checksum.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "table/flush/commit_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    auto steps = orvala::decode_commit_journal(bytes);
    if (steps) {
        auto again = orvala::encode_commit_journal(*steps);
        if (again.size() != size || !std::equal(again.begin(), again.end(), bytes.begin())) std::abort();
    }
    if (auto unchecked = orvala::decode_commit_journal_steps(bytes)) {
        auto again = orvala::encode_commit_journal(*unchecked);
        if (again.size() != size || !std::equal(again.begin(), again.end() - 8, bytes.begin())) std::abort();
        if (steps && *steps != *unchecked) std::abort();
    } else if (steps) {
        std::abort();
    }
    return 0;
}
