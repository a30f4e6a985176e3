// The store kernels, each kind this CPU runs and not only the one the
// dispatch picks: every length up past the unroll widths and some long ones,
// from every 8-byte start within a 64-byte line, with guard elements on both
// sides that must keep their values. Then the dispatch rule for every set of
// CPU features, what this CPU is found to offer, and whole paint_image calls
// forced to each kind, in place and through the scratch, which must paint
// what automatic painting paints and write with the kind forced. Built with
// SPOT_PAINT_FAULT_INJECTION (for store_stream_ends and the forced options);
// needs no GMP, so the cross builds run it too: the plain kind alone on
// 64-bit Arm, every kind of the host's CPU under Wine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "paint/paint_image.h"
#include "paint/store.h"
#include "reference/scenes.h"

namespace {

const store_kind kKinds[] = {store_plain, store_stream_sse2, store_stream_avx};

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
                ASSERT_TRUE(holds_run(b, start, n, want)) << store_kind_name(kind);
            }
        }
    }
    // The fills through the cache: the one every kind paints its long runs
    // with, and the whole-line one that backgrounds strips painted in place.
    for (int64_t start = 0; start < 8; ++start) {
        for (int64_t n : lengths()) {
            set_guards(b);
            store_fill(b.line + start, n, from_bits(value));
            ASSERT_TRUE(holds_run(b, start, n, want)) << "store_fill";
            set_guards(b);
            store_fill_lines(b.line + start, n, from_bits(value));
            ASSERT_TRUE(holds_run(b, start, n, want)) << "store_fill_lines";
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
                    ASSERT_TRUE(holds_run(b, start, n, want)) << store_kind_name(kind) << ", source " << from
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
                ASSERT_TRUE(holds_run(b, start, n, want)) << store_kind_name(kind);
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
        {0, {0, 0, 0}, store_plain},      {0, {1, 0, 0}, store_stream_sse2}, {0, {1, 1, 0}, store_stream_avx},
        {0, {0, 1, 0}, store_stream_avx}, {0, {1, 1, 1}, store_stream_avx},  {1, {0, 0, 0}, store_plain},
        {1, {1, 0, 0}, store_plain},      {1, {1, 1, 0}, store_plain},       {7, {1, 1, 1}, store_plain},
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
    EXPECT_EQ(f.avx512 != 0, cpuinfo_lists("avx512f"));
#endif
#else
    // No kernels but the plain ones in this build.
    EXPECT_EQ(f.sse2, 0);
    EXPECT_EQ(f.avx, 0);
    EXPECT_EQ(f.avx512, 0);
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
                << store_kind_name(kind) << ", plain " << plain;
        }
        for (int32_t no_kind : {0, -1, 4, 1000}) EXPECT_EQ(store_choose_forced(no_kind, plain), store_choose(plain));
    }
}

namespace {

struct store_scene {
    const char* name;
    int32_t rows;
    int32_t cols;
    int32_t colour_rows;
    int32_t spots;
};

// Small images: painted in place unless the scratch is forced. The dense one
// has enough spots for 2 threads to start and its strips are painted
// forward; the sparse one's strips backward, some columns left to the
// background.
const store_scene kStoreScenes[] = {
    {"dense_rgb_29x37", 29, 37, 3, 2600},
    {"sparse_five_planes_31x23", 31, 23, 5, 12},
    {"sparse_grey_17x40", 17, 40, 1, 9},
};

struct painted_scene {
    std::vector<double> spots;
    std::vector<double> colours;
    paint_call call;
    size_t elements;
};

painted_scene make_store_scene(const store_scene& s, uint64_t seed)
{
    painted_scene p;
    scene_rng r(seed);
    for (int32_t b = 0; b < s.spots; ++b) append_mixed_spot(r, s.rows, s.cols, p.spots);
    p.colours.resize(size_t(s.colour_rows) * s.spots);
    for (double& c : p.colours) c = r.uniform(-1, 2);
    p.call = {p.spots.data(), s.spots, p.colours.data(), s.colour_rows, nullptr, s.rows, s.cols};
    p.elements = size_t(s.rows) * s.cols * paint_depth(s.colour_rows);
    return p;
}

struct stream_ends {
    int64_t count[4];
};

stream_ends ends_now()
{
    stream_ends e;
    for (int k = 0; k < 4; ++k) e.count[k] = store_stream_ends[k].load();
    return e;
}

// The call since `before` wrote with kind alone.
testing::AssertionResult wrote_with(const stream_ends& before, store_kind kind)
{
    const stream_ends after = ends_now();
    for (store_kind k : kKinds) {
        const int64_t ends = after.count[k] - before.count[k];
        if ((ends > 0) != (k == kind))
            return testing::AssertionFailure() << ends << " ends of " << store_kind_name(k) << " stores, "
                                               << store_kind_name(kind) << " expected alone";
    }
    return testing::AssertionSuccess();
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

TEST(ForcedStores, every_kind_forced_paints_the_automatic_image_with_that_kind)
{
    for (const store_scene& s : kStoreScenes) {
        SCOPED_TRACE(s.name);
        const painted_scene p = make_store_scene(s, 1000 + uint64_t(s.rows));
        std::vector<double> want(p.elements);
        ASSERT_EQ(paint_image(&p.call, nullptr, want.data()), paint_ok);
        std::vector<double> got(p.elements);
        for (store_kind kind : runnable_kinds()) {
            for (int64_t cached_bytes : {0, 1}) {
                for (int32_t width : {0, 1, 4, 15}) {
                    for (int32_t threads : {1, 2}) {
                        const std::string what = std::string(store_kind_name(kind)) + ", cached_bytes " +
                                                 std::to_string(cached_bytes) + ", width " +
                                                 std::to_string(width) + ", threads " + std::to_string(threads);
                        // Through the call's options, and through the forced
                        // options with none given, as the gateways call.
                        const paint_options o = {threads, width, 1, kind, cached_bytes};
                        std::fill(got.begin(), got.end(), -0.0);
                        stream_ends before = ends_now();
                        ASSERT_EQ(paint_image(&p.call, &o, got.data()), paint_ok) << what;
                        EXPECT_TRUE(wrote_with(before, kind)) << what;
                        EXPECT_TRUE(same_bits(got, want)) << what;

                        paint_forced_options = o;
                        std::fill(got.begin(), got.end(), -0.0);
                        before = ends_now();
                        const paint_status status = paint_image(&p.call, nullptr, got.data());
                        paint_forced_options = {};
                        ASSERT_EQ(status, paint_ok) << what << ", forced";
                        EXPECT_TRUE(wrote_with(before, kind)) << what << ", forced";
                        EXPECT_TRUE(same_bits(got, want)) << what << ", forced";
                    }
                }
            }
        }
    }
}

TEST(ForcedStores, a_kind_this_cpu_cannot_run_or_no_kind_is_chosen_as_automatic)
{
    const painted_scene p = make_store_scene(kStoreScenes[1], 77);
    std::vector<double> want(p.elements);
    ASSERT_EQ(paint_image(&p.call, nullptr, want.data()), paint_ok);
    std::vector<int32_t> refused = {0, -1, 4, 1000};
    for (store_kind kind : kKinds) {
        if (!store_cpu_runs(kind)) refused.push_back(kind);
    }
    std::vector<double> got(p.elements);
    for (int32_t stores : refused) {
        // In place the automatic kind is plain; through the scratch the
        // streaming kind this CPU has, or plain when asked.
        for (int64_t cached_bytes : {0, 1}) {
            for (int32_t plain : {0, 1}) {
                const paint_options o = {1, 3, plain, stores, cached_bytes};
                std::fill(got.begin(), got.end(), -0.0);
                const stream_ends before = ends_now();
                ASSERT_EQ(paint_image(&p.call, &o, got.data()), paint_ok) << stores;
                EXPECT_TRUE(wrote_with(before, store_choose(plain || cached_bytes == 0)))
                    << "stores " << stores << ", cached_bytes " << cached_bytes << ", plain " << plain;
                EXPECT_TRUE(same_bits(got, want)) << "stores " << stores << ", cached_bytes " << cached_bytes;
            }
        }
    }
}
