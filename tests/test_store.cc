// The store kernels, each kind this CPU runs and not only the one the
// dispatch picks: every length up past the unroll widths and some long ones,
// from every 8-byte start within a 64-byte line, with guard elements on both
// sides that must keep their values. Then the dispatch rule for every set of
// CPU features, and what this CPU is found to offer. Needs no GMP, so the
// cross builds run it too: the plain kind alone on 64-bit Arm, every kind of
// the host's CPU under Wine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "paint/store.h"

namespace {

const store_kind kKinds[] = {store_plain, store_stream_sse2, store_stream_avx};

const char* kind_name(int32_t kind)
{
    switch (kind) {
    case store_plain:
        return "plain";
    case store_stream_sse2:
        return "sse2";
    case store_stream_avx:
        return "avx";
    default:
        return "no kind";
    }
}

std::vector<store_kind> runnable_kinds()
{
    std::vector<store_kind> kinds;
    for (store_kind k : kKinds) {
        if (store_cpu_runs(k)) kinds.push_back(k);
    }
    return kinds;
}

// Every length through 40 meets each kernel's lead-in to alignment (up to
// three doubles), its unrolled loop (up to 16 a turn), its loop of single
// vectors and its tail in every combination; the longer ones many turns.
std::vector<int64_t> lengths()
{
    std::vector<int64_t> n;
    for (int64_t k = 0; k <= 40; ++k) n.push_back(k);
    for (int64_t k : {63, 64, 65, 127, 128, 129, 255, 257, 1000, 4099}) n.push_back(k);
    return n;
}

const int64_t longest = 4099;

// Elements of guard before a block's first 64-byte line and after its
// longest run.
const int64_t guard = 16;

// Doubles of which element `line` starts a 64-byte line, at least guard
// after the first; runs start within that line.
struct block {
    std::vector<double> storage;
    double* line;
};

block make_block()
{
    block b;
    b.storage.resize(size_t(longest + 8 + 2 * guard + 8));
    const uintptr_t at = reinterpret_cast<uintptr_t>(b.storage.data() + guard);
    b.line = b.storage.data() + guard + (64 - at % 64) % 64 / 8;
    return b;
}

uint64_t bits_of(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

double from_bits(uint64_t u)
{
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Distinct bits in every element (finite doubles, so that no load or store
// can change them): an element written in the wrong place, or a guard
// overwritten, shows.
uint64_t guard_bits(int64_t e)
{
    return 0xc08f400000000000u + uint64_t(e);
}

uint64_t source_bits(int64_t e)
{
    return 0x3ff0000000000000u + uint64_t(e) * 0x10001u;
}

void set_guards(block& b)
{
    for (size_t e = 0; e < b.storage.size(); ++e) b.storage[e] = from_bits(guard_bits(int64_t(e)));
}

// Elements start..start+n-1 of b's line hold want(e) for the e-th of them,
// every other element its guard.
template <typename want_fn>
testing::AssertionResult holds_run(const block& b, int64_t start, int64_t n, want_fn want)
{
    const int64_t first = (b.line - b.storage.data()) + start;
    for (int64_t e = 0; e < int64_t(b.storage.size()); ++e) {
        const bool inside = e >= first && e < first + n;
        if (bits_of(b.storage[size_t(e)]) == (inside ? want(e - first) : guard_bits(e))) continue;
        return testing::AssertionFailure() << "element " << e - first << " of a run of " << n << " starting "
                                           << start << " elements into a line: "
                                           << (inside ? "not its value" : "a guard overwritten");
    }
    return testing::AssertionSuccess();
}

}  // namespace

TEST(StoreKernels, fills_write_exactly_their_run_at_every_length_and_start)
{
    const uint64_t value = 0xc1d2e3f405162738u;
    const auto want = [&](int64_t) { return value; };
    block b = make_block();
    for (store_kind kind : runnable_kinds()) {
        for (int64_t start = 0; start < 8; ++start) {
            for (int64_t n : lengths()) {
                set_guards(b);
                store_stream_fill(kind, b.line + start, n, from_bits(value));
                store_stream_end(kind);
                ASSERT_TRUE(holds_run(b, start, n, want)) << kind_name(kind);
            }
        }
    }
    // The fill through the cache that every kind paints its long runs with.
    for (int64_t start = 0; start < 8; ++start) {
        for (int64_t n : lengths()) {
            set_guards(b);
            store_fill(b.line + start, n, from_bits(value));
            ASSERT_TRUE(holds_run(b, start, n, want)) << "store_fill";
        }
    }
}

TEST(StoreKernels, copies_write_exactly_their_run_at_every_length_and_start_from_any_source_start)
{
    block b = make_block();
    block source = make_block();
    for (size_t e = 0; e < source.storage.size(); ++e) source.storage[e] = from_bits(source_bits(int64_t(e)));
    for (store_kind kind : runnable_kinds()) {
        for (int64_t start = 0; start < 8; ++start) {
            for (int64_t from = 0; from < 8; ++from) {
                const double* src = source.line + from;
                const int64_t src_first = src - source.storage.data();
                const auto want = [&](int64_t e) { return source_bits(src_first + e); };
                for (int64_t n : lengths()) {
                    set_guards(b);
                    store_stream_copy(kind, b.line + start, src, n);
                    store_stream_end(kind);
                    ASSERT_TRUE(holds_run(b, start, n, want)) << kind_name(kind) << ", source " << from
                                                              << " elements into a line";
                }
            }
        }
    }
}

TEST(StoreKernels, words_write_exactly_their_run_at_every_length_and_start)
{
    std::vector<uint64_t> words(static_cast<size_t>(longest));
    for (size_t e = 0; e < words.size(); ++e) words[e] = 0x8000000000000001u ^ (uint64_t(e) << 20);
    const auto want = [&](int64_t e) { return words[size_t(e)]; };
    block b = make_block();
    for (store_kind kind : runnable_kinds()) {
        for (int64_t start = 0; start < 8; ++start) {
            for (int64_t n : lengths()) {
                set_guards(b);
                store_stream_words(kind, b.line + start, words.data(), n);
                store_stream_end(kind);
                ASSERT_TRUE(holds_run(b, start, n, want)) << kind_name(kind);
            }
        }
    }
}

TEST(StoreChoice, the_rule_picks_the_widest_streaming_kind_offered_unless_plain_is_asked)
{
    struct choice_case {
        int plain;
        store_features offered;
        store_kind want;
    };
    const choice_case cases[] = {
        {0, {0, 0}, store_plain},       {0, {1, 0}, store_stream_sse2}, {0, {1, 1}, store_stream_avx},
        {0, {0, 1}, store_stream_avx},  {1, {0, 0}, store_plain},       {1, {1, 0}, store_plain},
        {1, {1, 1}, store_plain},       {7, {1, 1}, store_plain},
    };
    for (const choice_case& c : cases) {
        EXPECT_EQ(store_choose_for(c.plain, c.offered), c.want)
            << "plain " << c.plain << ", sse2 " << c.offered.sse2 << ", avx " << c.offered.avx;
    }
}

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__linux__)
// Whether the kernel lists flag among the first CPU's flags: it lists avx
// only where it also lets the registers be used.
bool cpuinfo_lists(const std::string& flag)
{
    FILE* in = std::fopen("/proc/cpuinfo", "r");
    if (in == nullptr) return false;
    char line[8192];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, in) != nullptr) {
        if (std::strncmp(line, "flags", 5) != 0) continue;
        std::istringstream words(line);
        for (std::string w; words >> w;) found = found || w == flag;
        break;
    }
    std::fclose(in);
    return found;
}
#endif

TEST(StoreChoice, this_cpu_offers_what_it_has_and_runs_exactly_the_kinds_it_offers)
{
    const store_features f = store_cpu_features();
#if defined(__x86_64__) || defined(_M_X64)
    // Every x86-64 CPU has SSE2.
    EXPECT_EQ(f.sse2, 1);
#if defined(__linux__)
    // Read apart from the product's own test, so that a CPU wrongly said to
    // lack AVX cannot quietly leave its kernels untested here.
    EXPECT_EQ(f.avx != 0, cpuinfo_lists("avx"));
#endif
#else
    // No kernels but the plain ones in this build.
    EXPECT_EQ(f.sse2, 0);
    EXPECT_EQ(f.avx, 0);
#endif
    EXPECT_EQ(store_cpu_runs(store_plain), 1);
    EXPECT_EQ(store_cpu_runs(store_stream_sse2), f.sse2 != 0);
    EXPECT_EQ(store_cpu_runs(store_stream_avx), f.avx != 0);
    for (int32_t no_kind : {0, -1, 4, 1000}) EXPECT_EQ(store_cpu_runs(no_kind), 0) << no_kind;
    EXPECT_EQ(store_choose(0), store_choose_for(0, f));
    EXPECT_EQ(store_choose(1), store_plain);
    for (int plain : {0, 1}) {
        for (store_kind kind : kKinds) {
            EXPECT_EQ(store_choose_forced(kind, plain), store_cpu_runs(kind) ? kind : store_choose(plain))
                << kind_name(kind) << ", plain " << plain;
        }
        for (int32_t no_kind : {0, -1, 4, 1000}) EXPECT_EQ(store_choose_forced(no_kind, plain), store_choose(plain));
    }
}
