/*
 * Tests for Buffer, which loads a file's bytes, and for the copy helpers used with it.
 * Buffer::open maps a non-empty file and keeps an empty one as an owned empty buffer. open_patched
 * lays byte patches over the mapping without touching the file. The last test checks that
 * copy_from_mapping with streaming stores reproduces the source, and where stores_for switches
 * between cached and streaming stores.
 */
#include "format/datafile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/stream_copy.h"
#include "format/aipsio.h"

namespace orvala {
namespace {

// Each test gets its own file under the gtest temp directory, so tests never read each other's
// data.
std::string temp_path(const char* name) {
    return std::string(::testing::TempDir()) + "/orvala_datafile_" + name;
}

TEST(Buffer, MapsWholeFile) {
    auto path = temp_path("data");
    // The temporary stream is flushed and closed at the end of this statement, so the file holds
    // its 9 bytes (4 leading bytes plus "hello") before it is opened; index 4 is 'h' and index 8
    // is 'o'.
    std::ofstream(path, std::ios::binary) << "\xBE\xBE\xBE\xBEhello";
    auto b = Buffer::open(path);
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_TRUE(b->is_mapped());
    ASSERT_EQ(b->size(), 9u);
    EXPECT_EQ(b->bytes()[4], 'h');
    // After the move, the mapping belongs to the new Buffer and still reads the same bytes.
    Buffer moved = std::move(*b);
    EXPECT_EQ(moved.bytes()[8], 'o');
    moved.drop_pages();
    EXPECT_EQ(moved.bytes()[8], 'o');  // pages come back from the file
    std::remove(path.c_str());
}

TEST(Buffer, EmptyFileIsOwnedEmptyBuffer) {
    auto path = temp_path("empty");
    std::ofstream(path, std::ios::binary).close();
    auto b = Buffer::open(path);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->is_mapped());
    EXPECT_EQ(b->size(), 0u);
    // With no mapping there are no pages to release, so drop_pages reports false.
    EXPECT_FALSE(b->drop_pages());
    Reader r(b->bytes(), false);
    EXPECT_EQ(r.read_u8().error().message(), "buffer too short: need 1 bytes at offset 0, have 0");
    std::remove(path.c_str());
}

// Patches laid over a mapping stay in it: the file is not changed, and
// releasing the pages must not bring the file's own bytes back.
TEST(Buffer, PatchedMappingKeepsItsPatches) {
    auto path = temp_path("patched");
    std::ofstream(path, std::ios::binary) << "0123456789";
    const uint8_t ab[] = {'a', 'b'}, zz[] = {'z', 'z'};
    // Only the first patch shows in the result, where it puts "ab" at index 2 of the ten bytes.
    const BytePatch patches[] = {{10, 2, ab}, {11, 0, zz}, {10, 9, zz}};  // the last two do not fit
    auto b = Buffer::open_patched(path, patches);
    ASSERT_TRUE(b) << b.error().message();
    auto text = [](const Buffer& buf) { return std::string(buf.bytes().begin(), buf.bytes().end()); };
    EXPECT_EQ(text(*b), "01ab456789");
    b->drop_pages();
    EXPECT_EQ(text(*b), "01ab456789");
    // Reopening the file without patches shows that the patches lived only in memory.
    EXPECT_EQ(text(*Buffer::open(path)), "0123456789");
    std::remove(path.c_str());
}

TEST(Buffer, MissingFileNamesThePath) {
    auto b = Buffer::open("/nonexistent/orvala/table.f0");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "/nonexistent/orvala/table.f0: No such file or directory (os error 2)");
}

// A copy out of a mapping, with streaming stores, gives the same bytes.
TEST(Buffer, CopyFromMappingStreamsTheSameBytes) {
    std::vector<uint8_t> src(kReleaseMinBytes + 4099);
    // The pattern i ^ (i >> 8) changes from one 256-byte run to the next, so a block copied to the
    // wrong place would not compare equal.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i ^ (i >> 8));
    // The destination starts one byte in, so it is not aligned like the source, and out[0] must
    // stay zero, showing nothing is written before the start.
    std::vector<uint8_t> out(src.size() + 1, 0);
    {
        // The fence sits in its own scope and ends before the bytes are compared.
        const StreamFence fence(Stores::Streaming);
        copy_from_mapping(out.data() + 1, src, nullptr, Stores::Streaming);
    }
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(std::memcmp(out.data() + 1, src.data(), src.size()), 0);
    EXPECT_EQ(stores_for(kStreamMinBytes - 1), Stores::Cached);
    EXPECT_EQ(stores_for(kStreamMinBytes), Stores::Streaming);
}

}  // namespace
}  // namespace orvala
