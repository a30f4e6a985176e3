// The painter's threads and strips against the literal painter. Each scene is
// painted through paint_image (background, grey widening, keys, paint order,
// spot records, strips, in place or in a scratch streamed out, threads) at
// every thread count, strip width and store kind of the table below, and
// every image must equal the literal painter's bit for bit; so the images of
// all thread counts equal one another too.
//
// The scenes reach the painter's paths through their sizes: painted in place
// or in a scratch strip streamed out (strip_layout_make), on one thread or
// several (threads_for_work: a small image needs many spots to pay for a
// second thread), counted and placed in one chunk or several
// (strip_spot_chunks), sorted in chunks of many strips (strip_sort_chunks);
// a strip reached by few spots, or covered many times over, is painted
// backward; a key that is not a number orders the spots by rank, worked out
// while the other threads wait.
// Which scene reaches which path the test below asks of those rules
// themselves, so that a change of a threshold cannot leave a path untested
// unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "paint/paint_image.h"
#include "paint/store.h"
#include "paint/strip_plan.h"
#include "paint/threads.h"
#include "reference/reference_painter.h"
#include "reference/scenes.h"

namespace {

// What the scenes are made of. Wide spots reach more than four strips at the
// automatic width; at the narrow widths most moderate ones do too.
enum spot_kind {
    mixed,     // append_mixed_spot: rotated, lattice, needles, clipped, singular, NaN
    tiny,      // well under a pixel to a few pixels
    moderate,  // a few pixels to a few tens
    wide,      // across many strips
    tall,      // long needles down the columns
    // Moments whose products overflow: the area key is not a number, yet
    // the spot covers the image. Every pixel of such a spot is decided in
    // exact arithmetic (about half a microsecond a pixel): small scenes only.
    overflowing,
    // These two cover the image under every other spot, hiding its
    // background: some scenes only.
    vast,      // moments of 1e150: a finite key
    distant,   // reaching in from ten million pixels away
    copy,      // an earlier spot again, later in index order: a tie broken by index
    across,    // long needles along the rows, across many strips, of little area
    kind_count
};

struct scene_case {
    const char* name;
    int32_t rows;
    int32_t cols;
    int32_t colour_rows;
    bool bkgr;
    // false drops every spot whose area key is not a number.
    bool nan_keys;
    int32_t counts[kind_count];
};

// mixed, tiny, moderate, wide, tall, overflowing, vast, distant, copy, across
const scene_case kScenes[] = {
    // In place with plain stores; at narrow strips the spots are enough for
    // every thread and several planning chunks, and in the second for a few
    // threads.
    {"small_dense_rgb_60x50", 60, 50, 3, false, true, {2000, 5600, 500, 100, 0, 2, 2, 2, 100}},
    {"small_dense_grey_45x70", 45, 70, 1, true, false, {300, 500, 100, 20, 0, 2, 2, 2, 20}},
    // One thread by the amount of work, narrow strips all the same.
    {"small_sparse_five_planes_33x41", 33, 41, 5, true, true, {20, 0, 10, 2, 0, 0, 0, 0, 3}},
    // In a scratch on every thread, narrow strips at the automatic width;
    // they have few spots each and are painted backward.
    {"large_rgb_700x800", 700, 800, 3, false, true, {400, 0, 300, 10, 0, 0, 1, 1, 20}},
    // So few spots that every strip is painted backward and written to the
    // image from the rows its spots took.
    {"large_sparse_rgb_1200x1200", 1200, 1200, 3, true, true, {20, 0, 30, 2, 0, 0, 0, 0, 2}},
    // The same with odd rows and columns: strips painted backward are
    // written to the image from any double, on or off the 16-byte grid.
    {"large_sparse_odd_rgb_999x1001", 999, 1001, 3, true, true, {20, 0, 30, 2, 0, 0, 0, 0, 2}},
    // Keys all numbers: the strips, covered little, are built column by
    // column in the cache and written from any double as well.
    {"sparse_odd_rgb_999x1001", 999, 1001, 3, true, false, {20, 0, 30, 2, 0, 0, 0, 0, 2}},
    // Columns too tall to be built in the first-level cache: strips whose
    // spots cover little of them are painted in place over their
    // background.
    {"tall_sparse_rgb_2100x300", 2100, 300, 3, true, false, {20, 0, 30, 2, 0, 0, 0, 0, 2}},
    // Few rows: at one column a strip, strips of few spots are built in a
    // fresh scratch, whose zeros are no background, rather than kept as
    // pieces.
    {"flat_sparse_rgb_16x12000", 16, 12000, 3, true, true, {50, 0, 200, 2, 0, 0, 0, 0, 5}},
    // A scratch and many planning chunks, with keys all numbers.
    {"large_dense_grey_600x500", 600, 500, 1, true, false, {800, 8000, 600, 6, 0, 0, 0, 0, 100}},
    // Spots covering the image several times over, painted backward with
    // the rows taken marked a bit a row: runs across the bits' words and
    // into the last, partly used word of 500 rows.
    {"overpainted_rgb_500x700", 500, 700, 3, true, false, {200, 0, 12000, 12, 20, 0, 0, 0, 50}},
    // Columns of almost 1 MB: a scratch at one column a strip, in place
    // (without the cache's help) at every wider strip.
    {"tall_rgb_40000x10", 40000, 10, 3, true, true, {100, 0, 50, 5, 8, 0, 1, 1, 10}},
    // Thousands of strips of one column: planning sorts them in chunks of
    // many strips, after counting the spots in a few chunks.
    {"long_two_planes_24x3000", 24, 3000, 2, false, false, {1000, 0, 500, 8, 0, 0, 1, 1, 50}},
    {"large_background_only_300x1000", 300, 1000, 3, true, true, {}},
    // Strips of many spots that cover little of them, wide ones among them:
    // painted in place over their background, the wide spots a strip at a
    // time.
    {"needles_across_sparse_rgb_900x1000", 900, 1000, 3, true, true, {0, 3000, 300, 0, 0, 0, 0, 0, 20, 40}},
};

const int32_t kThreads[] = {1, 2, 3, 8};
// Besides the automatic width (0) and one column a strip, each scene draws
// forced widths of its own from 2 .. 300: strip boundaries fall wherever
// real widths put them, not only where a few convenient ones would.
const int32_t kFixedStripColumns[] = {0, 1};
const int32_t kDrawnStripColumns = 4;
const int32_t kPlainStores[] = {0, 1};

struct scene {
    std::vector<double> spots;
    std::vector<double> colours;
    std::vector<double> bkgr;
};

double area_key(const double* spot)
{
    return std::sqrt(spot[3] * spot[5] - spot[4] * spot[4]) * 12.566370614359172;
}

void append_spot(scene_rng& r, spot_kind kind, int32_t rows, int32_t cols, std::vector<double>& spots)
{
    const double x = r.uniform(-2, cols + 2);
    const double y = r.uniform(-2, rows + 2);
    double s[6];
    switch (kind) {
    case mixed:
        append_mixed_spot(r, rows, cols, spots);
        return;
    case tiny:
        make_spot(s, x, y, r.uniform(0.15, 1.5), r.uniform(0.15, 1.5), r.uniform(0, M_PI));
        break;
    case moderate:
        make_spot(s, x, y, r.uniform(1, 8), r.uniform(0.5, 8), r.uniform(0, M_PI));
        break;
    case wide:
        make_spot(s, x, y, r.uniform(std::max(cols / 32.0, 3.0), std::max(cols / 8.0, 4.0)),
                  r.uniform(1, std::max(rows / 6.0, 2.0)), r.uniform(-0.3, 0.3));
        break;
    case tall:
        make_spot(s, x, y, r.uniform(rows / 10.0, rows / 4.0), r.uniform(0.1, 1.5),
                  M_PI / 2 + r.uniform(-1e-4, 1e-4));
        break;
    case across:
        make_spot(s, x, y, r.uniform(cols / 16.0, cols / 4.0), r.uniform(0.1, 1.0), r.uniform(-0.05, 0.05));
        break;
    case overflowing:
        make_spot(s, x, y, 1, 1, 0);
        s[3] = s[5] = 1e200;
        s[4] = 5e199;
        break;
    case vast:
        make_spot(s, x, y, 1, 1, 0);
        s[3] = s[5] = 1e150;
        s[4] = -3e149;
        break;
    case distant:
        make_spot(s, -1e7, y, 2e7, 2e7, 0);
        break;
    default: {
        const size_t n = spots.size() / 6;
        if (n == 0) return;
        std::memcpy(s, &spots[6 * size_t(r.integer(0, int64_t(n) - 1))], sizeof s);
        break;
    }
    }
    spots.insert(spots.end(), s, s + 6);
}

scene make_scene(const scene_case& c, uint64_t seed)
{
    scene_rng r(seed);
    std::vector<spot_kind> kinds;
    for (int k = 0; k < kind_count; ++k) kinds.insert(kinds.end(), size_t(c.counts[k]), spot_kind(k));
    std::shuffle(kinds.begin(), kinds.end(), r.engine);
    scene s;
    for (spot_kind k : kinds) {
        const size_t before = s.spots.size();
        append_spot(r, k, c.rows, c.cols, s.spots);
        if (s.spots.size() > before && !c.nan_keys && std::isnan(area_key(&s.spots[before]))) s.spots.resize(before);
    }
    const size_t n = s.spots.size() / 6;
    s.colours.resize(size_t(c.colour_rows) * n);
    for (double& v : s.colours) v = double(r.integer(1, 1000));
    if (c.bkgr) {
        s.bkgr.resize(size_t(c.colour_rows));
        for (double& v : s.bkgr) v = -double(r.integer(1, 1000));
    }
    return s;
}

// The background, then the literal painter's spots, with a grey call's one
// colour row and one background value widened to three planes here.
std::vector<double> reference_image(const scene_case& c, const scene& s)
{
    const int32_t depth = c.colour_rows == 1 ? 3 : c.colour_rows;
    const int64_t plane = int64_t(c.rows) * c.cols;
    std::vector<double> image(size_t(plane * depth));
    for (int32_t k = 0; k < depth; ++k) {
        const double v = c.bkgr ? s.bkgr[c.colour_rows == 1 ? 0 : k] : (k == 1 ? 1.0 : 0.0);
        std::fill(image.begin() + plane * k, image.begin() + plane * (k + 1), v);
    }
    const int32_t n = int32_t(s.spots.size() / 6);
    std::vector<double> colours;
    for (int32_t b = 0; b < n; ++b) {
        for (int32_t k = 0; k < depth; ++k)
            colours.push_back(s.colours[size_t(c.colour_rows) * b + (c.colour_rows == 1 ? 0 : k)]);
    }
    buffer bf_image = {c.rows, c.cols, depth, image.data()};
    buffer bf_spots = {6, n, 1, const_cast<double*>(s.spots.data())};
    buffer bf_colours = {depth, n, 1, colours.data()};
    reference_render_spots(&bf_image, &bf_spots, &bf_colours);
    return image;
}

// The scene's name in the test's name and in gtest's messages.
void PrintTo(const scene_case& c, std::ostream* out)
{
    *out << c.name;
}

std::string describe(const paint_options& o)
{
    std::ostringstream out;
    out << "threads " << o.threads << ", strip columns " << o.strip_columns << ", plain stores "
        << o.plain_stores;
    return out.str();
}

// Equal bit for bit; otherwise where they first differ and how often.
testing::AssertionResult same_bits(const scene_case& c, const std::vector<double>& got,
                                   const std::vector<double>& want)
{
    if (got.size() == want.size() && std::memcmp(got.data(), want.data(), got.size() * sizeof(double)) == 0)
        return testing::AssertionSuccess();
    size_t first = got.size();
    size_t differ = 0;
    for (size_t e = 0; e < got.size(); ++e) {
        if (std::memcmp(&got[e], &want[e], sizeof(double)) == 0) continue;
        if (differ++ == 0) first = e;
    }
    const int64_t plane = int64_t(c.rows) * c.cols;
    const int64_t e = int64_t(first);
    return testing::AssertionFailure() << differ << " elements differ, first at row " << e % plane % c.rows
                                       << ", column " << e % plane / c.rows << ", plane " << e / plane
                                       << ": " << got[first] << " instead of " << want[first];
}

}  // namespace

struct PaintThreads : testing::TestWithParam<scene_case> {};

TEST_P(PaintThreads, matches_the_literal_painter_at_every_thread_count_strip_width_and_store)
{
    const scene_case& c = GetParam();
    // Seeded by the name, so that each scene has spots of its own.
    uint64_t seed = 14695981039346656037u;
    for (const char* q = c.name; *q != 0; ++q) seed = (seed ^ uint8_t(*q)) * 1099511628211u;
    const scene s = make_scene(c, seed);
    const std::vector<double> want = reference_image(c, s);
    const paint_call call = {s.spots.data(), int32_t(s.spots.size() / 6), s.colours.data(),
                             c.colour_rows,  c.bkgr ? s.bkgr.data() : nullptr, c.rows, c.cols};
    std::vector<double> got(want.size());
    std::vector<int32_t> widths(std::begin(kFixedStripColumns), std::end(kFixedStripColumns));
    scene_rng r(seed);
    for (int32_t k = 0; k < kDrawnStripColumns; ++k) widths.push_back(int32_t(r.integer(2, 300)));
    for (int32_t threads : kThreads) {
        for (int32_t width : widths) {
            for (int32_t plain : kPlainStores) {
                const paint_options o = {threads, width, plain};
                // Every element must be written: none may keep this.
                std::fill(got.begin(), got.end(), -0.0);
                ASSERT_EQ(paint_image(&call, &o, got.data()), paint_ok) << describe(o);
                ASSERT_TRUE(same_bits(c, got, want)) << call.n << " spots, " << describe(o);
            }
        }
    }
}

// Each scene is on the paths its comment above says, by the painter's own
// rules, at the widths the test paints it with: 0 (automatic), 1, 2.
TEST(PaintThreads, the_scenes_reach_every_path)
{
    enum threads_wanted { any_threads, one_thread, a_few_threads, every_thread };
    struct path_case {
        const char* scene;
        int32_t strip_columns;
        bool scratch;
        threads_wanted threads;  // of 8 asked
        bool several_spot_chunks;
        bool sort_chunks_of_many_strips;
    };
    const path_case cases[] = {
        {"small_dense_rgb_60x50", 1, false, every_thread, true, false},
        {"small_dense_grey_45x70", 1, false, a_few_threads, false, false},
        {"small_sparse_five_planes_33x41", 1, false, one_thread, false, false},
        {"large_rgb_700x800", 0, true, every_thread, false, false},
        {"large_sparse_rgb_1200x1200", 0, true, every_thread, false, false},
        {"large_sparse_odd_rgb_999x1001", 0, true, every_thread, false, false},
        {"sparse_odd_rgb_999x1001", 0, true, every_thread, false, false},
        {"tall_sparse_rgb_2100x300", 0, true, any_threads, false, false},
        {"flat_sparse_rgb_16x12000", 1, true, any_threads, false, true},
        {"large_dense_grey_600x500", 0, true, every_thread, true, false},
        {"tall_rgb_40000x10", 1, true, any_threads, false, false},
        {"tall_rgb_40000x10", 2, false, any_threads, false, false},
        {"long_two_planes_24x3000", 1, false, any_threads, true, true},
        {"large_background_only_300x1000", 0, true, any_threads, false, false},
        {"needles_across_sparse_rgb_900x1000", 0, true, every_thread, true, false},
    };
    for (const path_case& w : cases) {
        const scene_case* c = nullptr;
        for (const scene_case& k : kScenes) c = std::string(k.name) == w.scene ? &k : c;
        ASSERT_NE(c, nullptr) << w.scene;
        uint64_t seed = 14695981039346656037u;
        for (const char* q = c->name; *q != 0; ++q) seed = (seed ^ uint8_t(*q)) * 1099511628211u;
        const scene sc = make_scene(*c, seed);
        const int32_t n = int32_t(sc.spots.size() / 6);
        const int64_t depth = c->colour_rows == 1 ? 3 : c->colour_rows;
        const paint_options o = {8, w.strip_columns, 0};
        const strip_layout l = strip_layout_make(c->rows, c->cols, depth, true, o, sc.spots.data(), n);
        const int64_t work = l.plane * depth * int64_t(sizeof(double)) +
                             threads_spots_work(sc.spots.data(), n, c->rows, c->cols, depth);
        const int32_t threads = threads_for_work(8, work, l.strips);
        const std::string where = std::string(w.scene) + " at strip columns " + std::to_string(w.strip_columns);
        EXPECT_EQ(l.scratch, w.scratch) << where;
        const bool threads_as_wanted = w.threads == any_threads || (w.threads == one_thread && threads == 1) ||
                                       (w.threads == a_few_threads && threads > 1 && threads < 8) ||
                                       (w.threads == every_thread && threads == 8);
        EXPECT_TRUE(threads_as_wanted) << where << ": " << threads << " threads";
        EXPECT_EQ(strip_spot_chunks(n, l.strips) > 1, w.several_spot_chunks) << where;
        EXPECT_EQ(strip_sort_chunks(l.strips) < l.strips / 2, w.sort_chunks_of_many_strips) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, PaintThreads, testing::ValuesIn(kScenes),
                         [](const testing::TestParamInfo<scene_case>& info) { return std::string(info.param.name); });

// How far back a strip looks for narrow spots that reach it is the farthest
// any spot reaches, whichever planning chunk it was counted in and whenever
// that chunk finished: here the first of two chunks holds the only spots
// reaching beyond their first strip, and on one thread it is counted first.
TEST(PaintStrips, strips_gather_the_farthest_reaching_spots_of_every_chunk)
{
    const scene_case c = {"two_chunks", 20, 600, 3, true, true, {}};
    const int32_t width = 6;
    // The fewest spots (a power of two) counted in two chunks, and where the
    // first chunk's end, by the planning's own rules.
    const int64_t strips = (c.cols + width - 1) / width;
    int32_t n = 1;
    while (strip_spot_chunks(n, strips) < 2) n *= 2;
    ASSERT_EQ(strip_spot_chunks(n, strips), 2);
    int64_t first_chunk_begin;
    int64_t first_chunk_end;
    threads_share(n, 2, 0, &first_chunk_begin, &first_chunk_end);
    scene_rng r(5);
    scene s;
    for (int32_t b = 0; b < n; ++b) {
        double spot[6];
        if (b < first_chunk_end && b % 80 == 0) {
            // Four strips wide, starting anywhere.
            make_spot(spot, r.uniform(0, c.cols), r.uniform(1, c.rows), r.uniform(4.6, 5.4), r.uniform(1, 4),
                      r.uniform(-0.1, 0.1));
        } else {
            // Within the two middle columns of one strip.
            const int64_t strip = r.integer(0, c.cols / width - 1);
            make_spot(spot, double(strip * width) + 3.5, r.uniform(1, c.rows), 0.3, r.uniform(0.3, 2), 0);
        }
        s.spots.insert(s.spots.end(), spot, spot + 6);
    }
    for (int32_t b = 0; b < n * 3; ++b) s.colours.push_back(double(r.integer(1, 1000)));
    s.bkgr = {-1, -2, -3};
    const std::vector<double> want = reference_image(c, s);
    const paint_call call = {s.spots.data(), n, s.colours.data(), 3, s.bkgr.data(), c.rows, c.cols};
    std::vector<double> got(want.size());
    for (int32_t threads : kThreads) {
        const paint_options o = {threads, width, 0};
        ASSERT_EQ(paint_image(&call, &o, got.data()), paint_ok);
        EXPECT_TRUE(same_bits(c, got, want)) << describe(o);
    }
}

// A strip is painted once the sort chunks of the strips its spots come from
// are done, each found by strip_sort_chunk_of: it must be the chunk whose
// strips hold it, for any count of strips and chunks.
TEST(PaintStrips, each_strip_is_found_in_the_sort_chunk_that_holds_it)
{
    for (int64_t strips : {1, 2, 3, 7, 255, 256, 257, 300, 511, 600, 1000, 4097, 65539}) {
        strip_plan p;
        p.layout.strips = strips;
        p.bins.sort_chunks = strip_sort_chunks(strips);
        for (int64_t s = 0; s < strips; ++s) {
            const int64_t k = strip_sort_chunk_of(p, s);
            ASSERT_GE(k, 1) << strips << " strips, strip " << s;
            ASSERT_LE(k, p.bins.sort_chunks) << strips << " strips, strip " << s;
            int64_t first;
            int64_t last;
            threads_share(strips, p.bins.sort_chunks, k - 1, &first, &last);
            ASSERT_TRUE(first <= s && s < last) << strips << " strips, strip " << s << " in chunk " << k;
        }
    }
}

// The huge-page hint is given for the host's own memory: it must leave every
// byte of it as it was, whatever part of a buffer it is asked for.
TEST(StoreHints, huge_page_advice_keeps_every_byte_of_any_range)
{
    std::vector<uint64_t> memory((size_t(9) << 20) / sizeof(uint64_t));
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = 0x9e3779b97f4a7c15ull * (i + 1);
    const std::vector<uint64_t> before = memory;
    char* bytes = reinterpret_cast<char*>(memory.data());
    const int64_t size = int64_t(memory.size() * sizeof(uint64_t));
    const int64_t ranges[][2] = {{0, size}, {8, size - 24}, {4096 + 8, (int64_t(5) << 20) + 3},
                                 {100, 0}, {size - 16, 16}, {0, 1}};
    for (const auto& r : ranges) store_prefer_huge_pages(bytes + r[0], r[1]);
    EXPECT_TRUE(memory == before);
    // Written after the hint, it holds what is written.
    std::fill(memory.begin(), memory.end(), 0x5555555555555555ull);
    EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](uint64_t v) { return v == 0x5555555555555555ull; }));
}
