// Tests of the zero-run codec over file and pipe streams.
#include "zpack/squeeze.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/helpers/run_program.h"
#include "tests/reference/squeeze_reference.h"

namespace {

// The room a file takes on its disk, where the host tells it simply.
std::optional<long long> allocated(const std::string& path)
{
    if (!test_helpers::holes_told)
        return std::nullopt;
    return test_helpers::allocated_bytes(path);
}

using bytes = std::string;

bytes zeros(std::size_t n)
{
    return bytes(n, '\0');
}

// Takes ints because a braced list of char would refuse 0xFF as a narrowing where char is signed.
bytes hex(std::initializer_list<int> values)
{
    bytes out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

enum class direction { squeeze, restore };

class CodecTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test_helpers::make_temp_dir(); }
    void TearDown() override
    {
        // Destroying a thread that is still joinable ends the process, so a test that left before
        // join_trickle is caught up with here.
        if (writer_.joinable())
            writer_.join();
        test_helpers::remove_tree(dir_);
    }

    platform::stream* open_in(const bytes& data)
    {
        // The serial number gives every input and output of a test a name of its own, so no run
        // can read back what an earlier one left.
        std::string path = dir_ + "/in" + std::to_string(serial_++);
        test_helpers::write_file(path, data);
        int fd = platform::open_file(path.c_str(), platform::open_read_only | platform::open_binary, 0);
        EXPECT_GE(fd, 0);
        return platform::open_stream(fd, "rb");
    }

    platform::stream* open_out(const std::string& path)
    {
        // Truncation matters where a path is used twice: the progress test writes both directions
        // to the same file.
        int flags = platform::open_write_only | platform::open_create | platform::open_truncate | platform::open_binary;
        int fd = platform::open_file(path.c_str(), flags, platform::perm_writable);
        EXPECT_GE(fd, 0);
        return platform::open_stream(fd, "wb");
    }

    // Runs one direction from in to an output file; the restore result in *result.
    bytes run(direction d, platform::stream* in, int* result = nullptr, bool sparse = false)
    {
        std::string path = dir_ + "/out" + std::to_string(serial_++);
        platform::stream* out = open_out(path);
        if (sparse) {
            EXPECT_TRUE(platform::make_sparse(out));
        }
        int r = 0;
        if (d == direction::squeeze)
            squeeze_zero_runs(in, out);
        else
            r = restore_zero_runs(in, out);
        if (result)
            *result = r;
        // The run takes over the input stream and closes it, so callers must not use it again. The
        // output is closed before it is read back, as bytes may still wait in its buffer, and a
        // write that fails only then shows in the result.
        EXPECT_EQ(platform::close_stream(in), 0);
        EXPECT_EQ(platform::close_stream(out), 0);
        last_output_ = path;
        return test_helpers::read_file(path);
    }

    bytes run(direction d, const bytes& data, int* result = nullptr) { return run(d, open_in(data), result); }

    // A pipe fed one byte per write, so that reads end at every possible
    // point; within a long zero run, where every point reads alike but the
    // run's ends and its group limits, the stretches between go at once.
    platform::stream* open_trickle(const bytes& data)
    {
        test_helpers::pipe_ends ends = test_helpers::make_pipe();
        writer_ = std::thread([fd = ends.write, data] {
            std::size_t run_start = 0;
            for (std::size_t i = 0; i < data.size();) {
                if (i == 0 || data[i - 1] != 0)
                    run_start = i;
                std::size_t n = 1;
                if (data[i] == 0) {
                    std::size_t run_end = data.find_first_not_of('\0', i);
                    if (run_end == bytes::npos)
                        run_end = data.size();
                    auto near = [&](std::size_t at) {
                        std::size_t offset = (at - run_start) % 65536;
                        return at - run_start < 8 || run_end - at <= 8 || offset < 8 || offset >= 65536 - 8;
                    };
                    while (i + n < run_end && !near(i) && !near(i + n))
                        ++n;
                }
                (void)test_helpers::write_all(fd, data.substr(i, n));
                i += n;
            }
            test_helpers::close_descriptor(fd);
        });
        return platform::open_stream(ends.read, "rb");
    }

    // Must follow each trickled run, because assigning a new thread to writer_ while the old one
    // is joinable ends the process.
    void join_trickle() { writer_.join(); }

    std::string dir_;
    std::string last_output_;
    int serial_ = 0;
    std::thread writer_;
};

class Squeeze : public CodecTest {};
class Restore : public CodecTest {};

// Holds for both directions: squeezed is the canonical form of plain, so one row checks squeezing
// and restoring alike.
struct table_row {
    const char* name;
    bytes plain;
    bytes squeezed;
};

const std::vector<table_row>& table()
{
    static const std::vector<table_row> rows = {
        {"nothing", "", ""},
        {"literals", hex({0x41, 0x42, 0x43}), hex({0x41, 0x42, 0x43})},
        {"lone zero", hex({0x00}), hex({0x00, 0x00, 0x00})},
        {"zero then literal", hex({0x00, 0x41}), hex({0x00, 0x00, 0x00, 0x41})},
        {"zero between literals", hex({0x41, 0x00, 0x42}), hex({0x41, 0x00, 0x00, 0x00, 0x42})},
        {"three zeros", hex({0x00, 0x00, 0x00, 0x07}), hex({0x00, 0x00, 0x02, 0x07})},
        {"300 zeros", zeros(300), hex({0x00, 0x01, 0x2B})},
        {"65536 zeros", zeros(65536), hex({0x00, 0xFF, 0xFF})},
        {"65536 zeros then 05", zeros(65536) + hex({0x05}), hex({0x00, 0xFF, 0xFF, 0x05})},
        {"65537 zeros", zeros(65537), hex({0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00})},
        {"65538 zeros then 07", zeros(65538) + hex({0x07}), hex({0x00, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x07})},
        {"131072 zeros", zeros(131072), hex({0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF})},
        {"line ends and ctrl-z are plain bytes", hex({0x0D, 0x0A, 0x1A, 0x00, 0x0D}),
         hex({0x0D, 0x0A, 0x1A, 0x00, 0x00, 0x00, 0x0D})},
        // Literals with the top bit set beside a run, and a count whose bytes
        // differ in it: wrong on some host if a byte were taken through a
        // signed char or a count in the host's byte order.
        {"high literals around a run", hex({0x80, 0xFF}) + zeros(0x181) + hex({0x80}),
         hex({0x80, 0xFF, 0x00, 0x01, 0x80, 0x80})},
    };
    return rows;
}

TEST_F(Squeeze, WritesCanonicalForm)
{
    for (const auto& row : table()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run(direction::squeeze, row.plain), row.squeezed);
    }
}

TEST_F(Restore, GivesPlainBytes)
{
    for (const auto& row : table()) {
        SCOPED_TRACE(row.name);
        // Starts at a value restore does not give, so a result that was never set would show.
        int result = 1;
        EXPECT_EQ(run(direction::restore, row.squeezed, &result), row.plain);
        EXPECT_EQ(result, 0);
    }
}

TEST_F(Squeeze, AndRestoreThroughTrickledPipe)
{
    for (const auto& row : table()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run(direction::squeeze, open_trickle(row.plain)), row.squeezed);
        join_trickle();
        EXPECT_EQ(run(direction::restore, open_trickle(row.squeezed)), row.plain);
        join_trickle();
    }
}

// These inputs are valid, though squeezing need not write them so. 00 00 05 twice is 6 + 6 = 12
// zeros, which squeezing would give as one group, 00 00 0B. The count 0D 0A is 3338, hence 0x0D0B
// zeros with the opening one.
TEST_F(Restore, ExpandsAnySequenceOfItems)
{
    struct row {
        const char* name;
        bytes squeezed;
        bytes plain;
    };
    const row rows[] = {
        {"two small groups in a row", hex({0x00, 0x00, 0x05, 0x00, 0x00, 0x05}), zeros(12)},
        {"group of one", hex({0x00, 0x00, 0x00}), zeros(1)},
        {"group between literals", hex({0xFF, 0x00, 0x00, 0x00, 0xFF}), hex({0xFF, 0x00, 0xFF})},
        {"control bytes in a count", hex({0x1A, 0x00, 0x0D, 0x0A, 0x1A}), hex({0x1A}) + zeros(0x0D0B) + hex({0x1A})},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        int result = 1;
        EXPECT_EQ(run(direction::restore, r.squeezed, &result), r.plain);
        EXPECT_EQ(result, 0);
    }
}

TEST_F(Restore, CutShortWritesOpeningZeroAndFails)
{
    struct row {
        const char* name;
        bytes squeezed;
        bytes plain;
    };
    const row rows[] = {
        {"after the zero", hex({0x41, 0x00}), hex({0x41, 0x00})},
        {"between the count bytes", hex({0x41, 0x00, 0x01}), hex({0x41, 0x00})},
        {"after a whole group", hex({0x00, 0x00, 0x02, 0x00, 0xFF}), zeros(4)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        int result = 0;
        EXPECT_EQ(run(direction::restore, r.squeezed, &result), r.plain);
        EXPECT_EQ(result, -1);
        // Once more through the pipe, where the end of input can come in a read of its own, after
        // the group's first bytes were already taken.
        EXPECT_EQ(run(direction::restore, open_trickle(r.squeezed), &result), r.plain);
        join_trickle();
        EXPECT_EQ(result, -1);
    }
}

// Plain data with zero runs of every scale, long ones across many buffers.
bytes random_plain(std::mt19937_64& rng, std::size_t size)
{
    bytes out;
    std::uniform_int_distribution<int> byte(0, 255);
    // Drawing the exponent first makes short and long stretches equally common. The largest, 1 <<
    // 18, is 262144 zeros, or four full groups.
    std::uniform_int_distribution<int> scale(0, 18);
    while (out.size() < size) {
        std::size_t literal = std::uniform_int_distribution<std::size_t>(0, (1u << scale(rng)))(rng);
        for (std::size_t i = 0; i < literal; ++i)
            out.push_back(static_cast<char>(byte(rng)));
        // At least one zero is added each time, so the outer loop always ends even when the
        // literal stretch is empty.
        out.append(std::uniform_int_distribution<std::size_t>(1, (1u << scale(rng)))(rng), '\0');
    }
    // The last stretch may go past size; the cut can also leave the data ending inside a zero run.
    out.resize(size);
    return out;
}

TEST_F(Squeeze, RoundTripMatchesByteAtATimeAlgorithm)
{
    std::mt19937_64 rng(20261222);
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        bytes plain = random_plain(rng, std::uniform_int_distribution<std::size_t>(1, 3u << 20)(rng));
        bytes squeezed = run(direction::squeeze, plain);
        ASSERT_EQ(squeezed, reference::squeeze(plain));
        int result = 1;
        ASSERT_EQ(run(direction::restore, squeezed, &result), plain);
        EXPECT_EQ(result, 0);
    }
}

// Bytes that are zero each with the same chance: blocks of many short runs
// and literals, runs at both edges of a block and across them.
TEST_F(Squeeze, DenseShortRunsMatchByteAtATimeAlgorithm)
{
    std::mt19937_64 rng(31);
    for (unsigned in_eight : {1u, 2u, 4u, 6u, 7u}) {
        SCOPED_TRACE(in_eight);
        bytes plain(std::uniform_int_distribution<std::size_t>(1, 1u << 20)(rng), '\0');
        for (auto& c : plain)
            c = rng() % 8 < in_eight ? '\0' : static_cast<char>(1 + rng() % 255);
        bytes squeezed = run(direction::squeeze, plain);
        ASSERT_EQ(squeezed, reference::squeeze(plain));
        ASSERT_EQ(run(direction::restore, squeezed), plain);
    }
}

// Many short runs, as file systems write them: 1 to 8 zeros between 1 to 8
// other bytes, at random.
bytes short_runs(std::mt19937_64& rng, std::size_t size)
{
    bytes out;
    while (out.size() < size) {
        out.append(1 + rng() % 8, '\0');
        for (std::size_t n = 1 + rng() % 8; n > 0; --n)
            out.push_back(static_cast<char>(1 + rng() % 255));
    }
    out.resize(size);
    return out;
}

// The same short runs after every count of leading bytes up to a block of
// 64, so that each run meets every position in a block, after literals and
// after zeros (which leave a group open), across many edges of the pieces
// the output takes; the first few long enough to cross the input buffer's
// edge too.
TEST_F(Squeeze, ManyShortRunsAtEveryAlignment)
{
    std::mt19937_64 rng(25);
    bytes runs = short_runs(rng, (512u << 10) + 4096);
    for (char lead : {'\x5A', '\0'}) {
        for (std::size_t offset = 0; offset < 64; ++offset) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << (lead ? " after literals" : " after zeros"));
            bytes plain = bytes(offset, lead) + runs.substr(offset % 7, offset < 4 ? bytes::npos : 64u << 10);
            bytes squeezed = run(direction::squeeze, plain);
            ASSERT_TRUE(squeezed == reference::squeeze(plain));
            int result = 1;
            ASSERT_TRUE(run(direction::restore, squeezed, &result) == plain);
            EXPECT_EQ(result, 0);
        }
    }
}

// One run of each length that matters to a block of 64 (within a word,
// a block, across one and two edges) at every distance from the end of the
// run before, and at every position of the file's blocks; among literals
// and among other short runs.
TEST_F(Squeeze, RunAtEveryPositionOfABlock)
{
    std::mt19937_64 rng(64);
    for (bool dense : {false, true}) {
        for (bool on_file_blocks : {false, true}) {
            bytes plain;
            for (std::size_t length : {1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 129u, 200u}) {
                for (std::size_t at = 0; at < 64; ++at) {
                    bytes background = dense ? short_runs(rng, 256) : bytes(256, '\x11');
                    if (on_file_blocks)
                        plain.resize((plain.size() + 63) / 64 * 64, '\x44');
                    plain += background.substr(0, 128 + at);
                    if (plain.back() == 0)
                        plain.back() = '\x22';
                    plain.append(length, '\0');
                    plain += '\x33';
                }
            }
            SCOPED_TRACE(testing::Message() << (dense ? "among short runs" : "among literals")
                                            << (on_file_blocks ? ", on the file's blocks" : ""));
            bytes squeezed = run(direction::squeeze, plain);
            ASSERT_TRUE(squeezed == reference::squeeze(plain));
            ASSERT_TRUE(run(direction::restore, squeezed) == plain);
            bytes head = plain.substr(0, 6000);
            EXPECT_EQ(run(direction::squeeze, open_trickle(head)), reference::squeeze(head));
            join_trickle();
        }
    }
}

// A run that the input buffer's edge cuts with its group full or nearly
// so, then short runs: the bytes after the edge begin with the rest of the
// run, which must finish the group, or begin the next one, where it fills.
TEST_F(Squeeze, GroupNearFullAtBufferEdgeMeetsShortRuns)
{
    constexpr std::size_t buffer = 512u << 10;
    std::mt19937_64 rng(65536);
    bytes after = short_runs(rng, 512);
    after[0] = '\x55';
    for (std::size_t before : {65536u - 65, 65536u - 64, 65536u - 63, 65536u - 10, 65536u - 1, 65536u, 65537u}) {
        for (std::size_t past : {1u, 9u, 10u, 11u, 12u, 40u, 63u, 64u}) {
            SCOPED_TRACE(testing::Message() << before << " zeros before the edge, " << past << " after");
            bytes plain = bytes(buffer - before, '\x11') + zeros(before + past) + after;
            bytes squeezed = run(direction::squeeze, plain);
            ASSERT_TRUE(squeezed == reference::squeeze(plain));
            ASSERT_TRUE(run(direction::restore, squeezed) == plain);
        }
    }
}

// Any sequence of items: groups after groups, count bytes that are zeros,
// now and then a count near the top, and an end anywhere.
bytes random_items(std::mt19937_64& rng, std::size_t items)
{
    bytes out;
    for (std::size_t i = 0; i < items; ++i) {
        if (rng() % 2 == 0) {
            // Gives 1 to 255, never zero, so a literal cannot open a group by accident.
            out.push_back(static_cast<char>(1 + rng() % 255));
            continue;
        }
        // Full-size groups are kept rare because each one expands to more than 65000 bytes. Low
        // bytes are zero at least half the time, so that zeros inside a count often stand beside a
        // group's opening zero.
        unsigned high = rng() % 1024 == 0 ? 0xFF : rng() % 4 == 0 ? 1 : 0;
        unsigned low = rng() % 2 == 0 ? 0 : rng() % 256;
        out += hex({0x00, static_cast<int>(high), static_cast<int>(low)});
    }
    out.resize(out.size() - rng() % 3);
    return out;
}

TEST_F(Restore, AnyItemsMatchByteAtATimeAlgorithm)
{
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        bytes squeezed = random_items(rng, std::uniform_int_distribution<std::size_t>(1, 100000)(rng));
        int expected_result = 0;
        bytes expected = reference::restore(squeezed, &expected_result);
        int result = 1;
        ASSERT_EQ(run(direction::restore, squeezed, &result), expected);
        EXPECT_EQ(result, expected_result);
    }
}

TEST_F(Restore, IntoSparseFileKeepsBytesAndLength)
{
    // Ends in a long run, so the file must still reach its full length.
    bytes plain = hex({0x11}) + zeros(8u << 20) + hex({0x22}) + zeros(3u << 20);
    int result = 1;
    bytes restored = run(direction::restore, open_in(reference::squeeze(plain)), &result, true);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(restored, plain);
    if (std::optional<long long> room = allocated(last_output_)) {
        EXPECT_GE(*room, 0);
        EXPECT_LT(*room, 1 << 20);
    }
}

// A file of size bytes holding pieces of data at their offsets; the rest
// is left to holes, where the file system makes them.
struct sparse_layout {
    const char* name;
    std::uint64_t size;
    std::vector<std::pair<std::uint64_t, bytes>> pieces;
};

std::vector<sparse_layout> sparse_layouts(std::mt19937_64& rng)
{
    constexpr std::uint64_t mib = 1u << 20;
    constexpr std::uint64_t group = 65536;
    std::vector<sparse_layout> layouts = {
        {"all hole", 5 * group + 1, {}},
        {"all hole, whole groups", 2 * mib, {}},
        {"hole at the start", 3 * mib, {{2 * mib + 5, hex({0x61, 0x62, 0x00, 0x00, 0x63})}}},
        {"hole at the end", 2 * mib + 3, {{0, random_plain(rng, 100000)}}},
        // The zeros written in the data join the holes on both sides.
        {"zeros of the data beside holes",
         3 * mib,
         {{mib, zeros(3000) + "x" + zeros(70000)}, {mib + 300000, zeros(5) + "y" + zeros(4100)}}},
        // 65536 zeros, then 65537, each across a hole.
        {"runs at the group limit across holes", 2 * mib, {{0, "a"}, {group + 1, "b"}, {2 * group + 3, "c"}}},
        {"data among many holes", 3 * mib, {}},
    };
    for (std::uint64_t at = 4096; at + 20000 < 3 * mib; at += 70001 + rng() % 9000)
        layouts.back().pieces.push_back({at, random_plain(rng, 4096 + rng() % 9000)});
    return layouts;
}

// Writes the layout at path: the pieces where they go, the file's length
// set first. The bytes a plain read gives, and whether the file got holes.
bytes write_sparse(const std::string& path, const sparse_layout& layout, bool* has_holes)
{
    bytes dense(layout.size, '\0');
    int fd = platform::open_file(path.c_str(),
                                 platform::open_write_only | platform::open_create | platform::open_truncate |
                                     platform::open_binary,
                                 platform::perm_writable);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(test_helpers::set_file_size(fd, layout.size));
    for (const auto& [at, piece] : layout.pieces) {
        EXPECT_TRUE(test_helpers::write_at(fd, piece, at));
        dense.replace(at, piece.size(), piece);
    }
    EXPECT_EQ(platform::close_file(fd), 0);
    std::optional<long long> room = allocated(path);
    *has_holes = room && *room >= 0 && static_cast<std::uint64_t>(*room) < layout.size;
    return dense;
}

TEST_F(Squeeze, SparseFileGivesTheSqueezeOfItsBytes)
{
    std::mt19937_64 rng(11);
    bool any_holes = false;
    for (const auto& layout : sparse_layouts(rng)) {
        SCOPED_TRACE(layout.name);
        std::string path = dir_ + "/sparse" + std::to_string(serial_++);
        bool has_holes = false;
        bytes dense = write_sparse(path, layout, &has_holes);
        any_holes = any_holes || has_holes;
        int fd = platform::open_file(path.c_str(), platform::open_read_only | platform::open_binary, 0);
        ASSERT_GE(fd, 0);
        bytes squeezed = run(direction::squeeze, platform::open_stream(fd, "rb"));
        // Compared whole, not printed: a mismatch would flood the log.
        EXPECT_TRUE(squeezed == reference::squeeze(dense));
    }
    if (!any_holes)
        GTEST_SKIP() << "the file system made no holes";
}

// The hook is a plain function pointer without a context argument, so its calls are gathered in a
// global, which has to be cleared before each direction.
std::vector<std::uint64_t> progress_calls;

void record_progress(std::uint64_t done)
{
    progress_calls.push_back(done);
}

TEST_F(Squeeze, AndRestoreReportGrowingProgress)
{
    std::mt19937_64 rng(3);
    bytes plain = random_plain(rng, 20u << 20);
    for (direction d : {direction::squeeze, direction::restore}) {
        progress_calls.clear();
        bytes input = d == direction::squeeze ? plain : reference::squeeze(plain);
        platform::stream* in = open_in(input);
        platform::stream* out = open_out(dir_ + "/progress");
        if (d == direction::squeeze)
            squeeze_zero_runs(in, out, record_progress);
        else
            EXPECT_EQ(restore_zero_runs(in, out, record_progress), 0);
        (void)platform::close_stream(in);
        (void)platform::close_stream(out);
        ASSERT_GE(progress_calls.size(), 2u);
        for (std::size_t i = 1; i < progress_calls.size(); ++i)
            EXPECT_GT(progress_calls[i], progress_calls[i - 1]);
        EXPECT_LE(progress_calls.back(), input.size());
    }
}

}  // namespace
