// paint_view against the literal painter: every element type, in every
// layout of the table below (Fortran and C order, planes first, a strided
// view, reversed axes, one row, one column, one plane), filled, outlined and
// as labels, over a background or in place. The expected image is the
// reference's doubles converted to the type; the expected outline is the
// reference's painted set by the four-neighbour rule
// (reference_spot_outline), which shares nothing with the product's runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "paint/paint_view.h"
#include "reference/reference_painter.h"
#include "reference/scenes.h"

namespace {

const view_type all_types[] = {view_float64, view_float32, view_uint8, view_uint16, view_int32, view_bool};

const char* type_name(view_type t)
{
    const char* names[] = {"float64", "float32", "uint8", "uint16", "int32", "bool"};
    return names[t];
}

size_t type_bytes(view_type t)
{
    const size_t bytes[] = {8, 4, 1, 2, 4, 1};
    return bytes[t];
}

// Element e of raw storage of type t, as a double, and written from one the
// type holds.
double get_raw(const uint8_t* p, view_type t)
{
    switch (t) {
    case view_float64: {
        double v;
        std::memcpy(&v, p, 8);
        return v;
    }
    case view_float32: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case view_uint8:
    case view_bool:
        return *p;
    case view_uint16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case view_int32: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
    return 0;
}

void set_raw(uint8_t* p, view_type t, double v)
{
    switch (t) {
    case view_float64:
        std::memcpy(p, &v, 8);
        break;
    case view_float32: {
        const float f = float(v);
        std::memcpy(p, &f, 4);
        break;
    }
    case view_uint8:
    case view_bool:
        *p = uint8_t(v);
        break;
    case view_uint16: {
        const uint16_t u = uint16_t(v);
        std::memcpy(p, &u, 2);
        break;
    }
    case view_int32: {
        const int32_t i = int32_t(v);
        std::memcpy(p, &i, 4);
        break;
    }
    }
}

// The ways an array lies in memory, as the hosts' users hold them.
enum layout_kind {
    fortran,       // rows, then columns, then planes
    c_order,       // (rows, cols, D) C-ordered: planes interleaved
    planes_first,  // (D, rows, cols) C-ordered
    strided,       // c_order of a larger array, every second row, third column
    reversed,      // c_order with rows and planes reversed
    reversed_f,    // fortran with columns reversed
    layout_count
};

const char* layout_name(layout_kind k)
{
    const char* names[] = {"fortran", "c_order", "planes_first", "strided", "reversed", "reversed_f"};
    return names[k];
}

// A view over storage of its own, with a guard of sentinel bytes wherever
// the view does not reach.
struct owned_view {
    std::vector<uint8_t> storage;
    image_view view;
    size_t origin;  // byte offset of element (0, 0, 0)
};

const uint8_t sentinel = 0xa5;

owned_view make_view(layout_kind kind, view_type t, int32_t rows, int32_t cols, int32_t depth)
{
    const int64_t r = rows, c = cols, d = depth;
    int64_t count = r * c * d;
    int64_t rs = 1, cs = r, ps = r * c;
    int64_t origin = 0;
    switch (kind) {
    case fortran:
        break;
    case c_order:
        rs = c * d, cs = d, ps = 1;
        break;
    case planes_first:
        rs = c, cs = 1, ps = r * c;
        break;
    case strided:
        // (2 rows, 3 cols, D + 1) C-ordered, seen as [::2, ::3, :D].
        count = 2 * r * 3 * c * (d + 1);
        rs = 2 * 3 * c * (d + 1), cs = 3 * (d + 1), ps = 1;
        break;
    case reversed:
        rs = -c * d, cs = d, ps = -1;
        origin = (r - 1) * c * d + (d - 1);
        break;
    case reversed_f:
        rs = 1, cs = -r, ps = r * c;
        origin = (c - 1) * r;
        break;
    case layout_count:
        break;
    }
    owned_view o;
    o.storage.assign(size_t(count) * type_bytes(t), sentinel);
    o.origin = size_t(origin) * type_bytes(t);
    o.view = {o.storage.data() + o.origin, t, rows, cols, depth, rs, cs, ps};
    return o;
}

uint8_t* element_at(owned_view& o, int64_t j, int64_t i, int64_t k)
{
    const image_view& v = o.view;
    const int64_t e = j * v.row_step + i * v.col_step + k * v.plane_step;
    return static_cast<uint8_t*>(v.data) + e * int64_t(type_bytes(v.type));
}

// A value of type t drawn for a colour or a background: whole numbers in
// range for the integer types, 0 or 1 for bool, fractions for the floats
// (float32 then takes the nearest).
double draw_value(scene_rng& r, view_type t)
{
    switch (t) {
    case view_bool:
        return double(r.integer(0, 1));
    case view_uint8:
        return double(r.integer(0, 255));
    case view_uint16:
        return double(r.integer(0, 65535));
    case view_int32:
        return double(r.integer(-2147483648LL, 2147483647LL));
    default:
        return r.uniform(-10, 10);
    }
}

// What the pixels hold before a call that keeps them: a pattern of values
// the type holds, different from pixel to pixel and plane to plane.
double pattern(view_type t, int64_t j, int64_t i, int64_t k)
{
    const int64_t v = 3 * j + 7 * i + 11 * k + 1;
    if (t == view_bool) return double(v % 2);
    if (t == view_float64 || t == view_float32) return double(v) + 0.25;
    return double(v % 200);
}

// How spots take colours: a grey level each, one value a plane each, their
// labels, or one colour for all (a mask).
enum colour_mode { grey, planes, labels, shared };

struct scene {
    int32_t rows, cols, depth;
    std::vector<double> spots;
    std::vector<double> colours;  // colour_rows x n, none for labels
    int32_t colour_rows;
    int64_t colour_stride;
    std::vector<double> bkgr;
};

// The expected image as doubles, column-major with planes last: the
// reference's set (or outline) of every spot in reference order over the
// start image.
std::vector<double> expected_image(const scene& s, colour_mode mode, paint_shape shape,
                                   std::vector<double> image)
{
    const int32_t n = int32_t(s.spots.size() / 6);
    buffer spots = {6, n, 1, const_cast<double*>(s.spots.data())};
    std::vector<double> keys;
    reference_keys(&spots, keys);
    std::vector<int32_t> order(size_t(n > 0 ? n : 0));
    reference_order(keys.data(), n, order.data());
    const int64_t plane = int64_t(s.rows) * s.cols;
    std::vector<double> colour(size_t(s.depth));
    std::vector<int64_t> outline;
    buffer painted = {s.rows, s.cols, s.depth, image.data()};
    for (int32_t t = 0; t < n; ++t) {
        const int64_t b = order[t];
        for (int32_t k = 0; k < s.depth; ++k) {
            colour[k] = mode == labels ? double(b + 1)
                                       : s.colours[size_t(s.colour_stride * b + (s.colour_rows == 1 ? 0 : k))];
        }
        const double* spot = s.spots.data() + 6 * b;
        if (shape == paint_filled) {
            reference_render_spot(&painted, spot, colour.data());
            continue;
        }
        reference_spot_outline(s.rows, s.cols, spot, outline);
        for (const int64_t e : outline) {
            for (int32_t k = 0; k < s.depth; ++k) image[size_t(e + plane * k)] = colour[k];
        }
    }
    return image;
}

scene make_scene(uint64_t seed, int32_t rows, int32_t cols, int32_t depth, colour_mode mode, view_type t,
                 int32_t n)
{
    scene_rng r(seed);
    scene s = {rows, cols, depth, {}, {}, mode == planes ? depth : 1, 0, {}};
    s.colour_stride = mode == shared ? 0 : s.colour_rows;
    for (int32_t b = 0; b < n; ++b) append_mixed_spot(r, rows, cols, s.spots);
    // A tie of equal areas, broken by index, and, in every second scene, a
    // spot over the whole image (which hides the background).
    double tie[12] = {0, 2, 2, 3, 0.5, 2, 0, 3, 2.5, 3, 0.5, 2};
    s.spots.insert(s.spots.end(), tie, tie + 12);
    double all[6] = {0, cols / 2.0, rows / 2.0, double(cols) * cols, 0, double(rows) * rows};
    if (seed % 2 == 0) s.spots.insert(s.spots.end(), all, all + 6);
    const int64_t count = int64_t(s.spots.size() / 6);
    if (mode != labels) {
        const int64_t colours = mode == shared ? 1 : count;
        for (int64_t e = 0; e < colours * s.colour_rows; ++e) s.colours.push_back(draw_value(r, t));
    }
    for (int32_t k = 0; k < s.colour_rows; ++k) s.bkgr.push_back(draw_value(r, t));
    return s;
}

// Paints s into every layout in type t and compares each element (and the
// storage beyond the view) with the expectation.
void check_scene(const scene& s, view_type t, colour_mode mode, paint_shape shape, paint_fill fill,
                 const std::string& what, const paint_options* every_layout = nullptr)
{
    const int64_t plane = int64_t(s.rows) * s.cols;
    std::vector<double> start(size_t(plane * s.depth));
    for (int64_t k = 0; k < s.depth; ++k) {
        for (int64_t i = 0; i < s.cols; ++i) {
            for (int64_t j = 0; j < s.rows; ++j) {
                double v = pattern(t, j, i, k);
                if (fill == paint_fill_default) v = k == 1 ? 1 : 0;
                if (fill == paint_fill_given) v = s.bkgr[size_t(s.colour_rows == 1 ? 0 : k)];
                start[size_t(j + s.rows * i + plane * k)] = v;
            }
        }
    }
    const std::vector<double> want = expected_image(s, mode, shape, start);
    const paint_view_call call = {s.spots.data(), int32_t(s.spots.size() / 6),
                                  mode == labels ? nullptr : s.colours.data(), s.colour_rows,
                                  s.colour_stride, fill, s.bkgr.data(), shape};
    // Thread counts and lines per strip (0: chosen), a pair to a layout in
    // turn from scene to scene, so that every layout meets every pair.
    const paint_options options[] = {{1, 0, 0}, {1, 1, 0}, {2, 3, 0}, {3, 7, 0}, {8, 2, 0}, {0, 0, 0}, {4, 1, 0}};
    const int option_count = int(sizeof options / sizeof options[0]);
    for (int l = 0; l < layout_count; ++l) {
        const layout_kind kind = layout_kind(l);
        const paint_options& opts =
            every_layout != nullptr ? *every_layout : options[(size_t(l) + s.spots.size()) % size_t(option_count)];
        owned_view o = make_view(kind, t, s.rows, s.cols, s.depth);
        for (int64_t k = 0; k < s.depth; ++k) {
            for (int64_t i = 0; i < s.cols; ++i) {
                for (int64_t j = 0; j < s.rows; ++j) set_raw(element_at(o, j, i, k), t, pattern(t, j, i, k));
            }
        }
        std::vector<uint8_t> guard_before = o.storage;
        ASSERT_EQ(paint_view(&call, &o.view, &opts), paint_ok) << what << " " << layout_name(kind);
        int64_t wrong = 0;
        std::string first;
        std::vector<uint8_t> mine(o.storage.size(), 0);
        for (int64_t k = 0; k < s.depth; ++k) {
            for (int64_t i = 0; i < s.cols; ++i) {
                for (int64_t j = 0; j < s.rows; ++j) {
                    uint8_t* p = element_at(o, j, i, k);
                    for (size_t byte = 0; byte < type_bytes(t); ++byte) mine[size_t(p - o.storage.data()) + byte] = 1;
                    double expect = want[size_t(j + s.rows * i + plane * k)];
                    if (t == view_float32) expect = double(float(expect));
                    const double got = get_raw(p, t);
                    if (got != expect) {
                        if (wrong++ == 0) {
                            first = "row " + std::to_string(j) + " col " + std::to_string(i) + " plane " +
                                    std::to_string(k) + ": " + std::to_string(got) + " not " +
                                    std::to_string(expect);
                        }
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0) << what << " " << layout_name(kind) << ", " << opts.threads << " threads, strips of "
                            << opts.strip_columns << ", first at " << first;
        int64_t touched = 0;
        for (size_t e = 0; e < o.storage.size(); ++e) touched += !mine[e] && o.storage[e] != guard_before[e];
        EXPECT_EQ(touched, 0) << what << " " << layout_name(kind) << ": bytes beyond the view written";
    }
}

struct size_case {
    int32_t rows, cols, depth;
};

}  // namespace

TEST(PaintView, every_type_layout_shape_and_background_against_the_reference)
{
    const size_case sizes[] = {{13, 17, 3}, {1, 23, 3}, {19, 1, 3}, {11, 9, 1}, {6, 7, 2}};
    const paint_fill fills[] = {paint_fill_kept, paint_fill_default, paint_fill_given};
    const char* fill_names[] = {"kept", "default", "given"};
    uint64_t seed = 1;
    for (const size_case& z : sizes) {
        for (view_type t : all_types) {
            for (colour_mode mode : {grey, planes, labels, shared}) {
                // Labels beyond 1 are no bool.
                if (mode == labels && t == view_bool) continue;
                for (paint_shape shape : {paint_filled, paint_outlined}) {
                    for (int f = 0; f < 3; ++f) {
                        const scene s = make_scene(seed++, z.rows, z.cols, z.depth, mode, t, 30);
                        const std::string what = std::to_string(z.rows) + "x" + std::to_string(z.cols) + "x" +
                                                 std::to_string(z.depth) + " " + type_name(t) + " mode " +
                                                 std::to_string(int(mode)) +
                                                 (shape == paint_outlined ? " outlined " : " filled ") +
                                                 fill_names[f];
                        check_scene(s, t, mode, shape, fills[f], what);
                    }
                }
            }
        }
    }
}

// The benchmark's kind of scene, smaller: sigma 1 to 4 px, rotated, in a
// C-ordered uint8 RGB image, and tiny spots of sigma 0.5 to 1.5 as labels.
// A test each, filled and outlined, so that they run side by side.
struct real_case {
    const char* name;
    int32_t n;
    double s_lo, s_hi;
    colour_mode mode;
    view_type type;
    int32_t rows, cols;
    // Whether the threads and the lines per strip are the painter's own
    // choice for every layout (the strips and thread counts real sizes
    // get), rather than a table of forced ones.
    bool chosen;
};

const real_case kRealCases[] = {{"rgb_96x128", 300, 1, 4, planes, view_uint8, 96, 128, false},
                                {"labels_96x128", 3000, 0.5, 1.5, labels, view_int32, 96, 128, false},
                                {"rgb_480x640", 1000, 1, 4, planes, view_uint8, 480, 640, true},
                                {"labels_480x640", 3000, 0.5, 1.5, labels, view_int32, 480, 640, true},
                                // Enough spots that the threads list them.
                                {"labels_480x640_many", 12000, 0.5, 1.5, labels, view_int32, 480, 640, true}};

void PrintTo(const real_case& c, std::ostream* out)
{
    *out << c.name;
}

struct RealCalls : testing::TestWithParam<std::tuple<real_case, paint_shape>> {};

TEST_P(RealCalls, scenes_of_real_calls_in_cv2s_layout)
{
    const real_case& c = std::get<0>(GetParam());
    const paint_shape shape = std::get<1>(GetParam());
    const paint_options automatic = {};
    scene_rng r(99);
    scene s = {c.rows, c.cols, c.mode == planes ? 3 : 1, {}, {}, c.mode == planes ? 3 : 1, c.mode == planes ? 3 : 0,
               {}};
    for (int32_t b = 0; b < c.n; ++b) {
        double spot[6];
        make_spot(spot, r.uniform(0.5, s.cols + 0.5), r.uniform(0.5, s.rows + 0.5), r.uniform(c.s_lo, c.s_hi),
                  r.uniform(c.s_lo, c.s_hi), r.uniform(0, M_PI));
        s.spots.insert(s.spots.end(), spot, spot + 6);
        for (int32_t k = 0; k < s.colour_rows && c.mode != labels; ++k) s.colours.push_back(draw_value(r, c.type));
    }
    s.bkgr.assign(size_t(s.colour_rows), 0);
    check_scene(s, c.type, c.mode, shape, paint_fill_given, std::string("real ") + type_name(c.type),
                c.chosen ? &automatic : nullptr);
}

INSTANTIATE_TEST_SUITE_P(PaintView, RealCalls,
                         testing::Combine(testing::ValuesIn(kRealCases), testing::Values(paint_filled, paint_outlined)),
                         [](const testing::TestParamInfo<std::tuple<real_case, paint_shape>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == paint_filled ? "_filled" : "_outlined");
                         });

// Calls of many spots on several threads have their spots listed by the
// threads, each strip's list put in paint order by the thread that paints
// it; a key that is not a number (a spot that paints nothing but orders the
// others), or spots crowded into a few strips, keep the listing on the
// calling thread. As labels, so that a spot painted out of order shows,
// with some keys equal, at the thread counts and widths of the table and on
// eight threads in strips of two lines.
TEST(PaintView, many_spots_listed_by_several_threads_keep_the_paint_order)
{
    const paint_options eight = {8, 2, 0};
    for (int kind = 0; kind < 3; ++kind) {
        const bool walls = kind == 1;
        // Crowded into rows 1-4: a few strips of rows hold them all.
        const double rows_to = kind == 2 ? 4.5 : 96.5;
        for (const paint_options* options : {static_cast<const paint_options*>(nullptr), &eight}) {
            scene_rng r(uint64_t(5 + kind));
            scene s = {96, 128, 1, {}, {}, 1, 0, {0}};
            for (int32_t b = 0; b < 12000; ++b) {
                double spot[6];
                make_spot(spot, r.uniform(0.5, s.cols + 0.5), r.uniform(0.5, rows_to), r.uniform(0.5, 1.5),
                          r.uniform(0.5, 1.5), r.uniform(0, M_PI));
                if (b % 7 == 3) std::copy(s.spots.begin() + 3, s.spots.begin() + 6, spot + 3);
                if (walls && b % 2000 == 1000) spot[4] = 2 * std::sqrt(spot[3] * spot[5]);
                s.spots.insert(s.spots.end(), spot, spot + 6);
            }
            for (paint_shape shape : {paint_filled, paint_outlined}) {
                check_scene(s, view_int32, labels, shape, paint_fill_given,
                            std::string("many labels, kind ") + std::to_string(kind), options);
            }
        }
    }
}

TEST(PaintView, regression_outline_of_a_disc_cut_by_the_corner)
{
    // Radius 4 about (x 1, y 1), the centre of the top left pixel: the
    // pixels along the top row and the left column have neighbours beyond
    // the image inside the disc, so only the disc's own boundary is outlined
    // (dx^2 + dy^2 < 16: columns x = 1..3 hold y up to 4, x = 4 up to 3).
    // Written out in full, x across.
    const double spot[6] = {0, 1, 1, 4, 0, 4};
    const char* want[5] = {"...#.", "...#.", "...#.", "###..", "....."};
    for (layout_kind kind : {fortran, c_order, reversed}) {
        owned_view o = make_view(kind, view_uint8, 5, 5, 1);
        const double on = 1;
        const double off = 0;
        const paint_view_call call = {spot, 1, &on, 1, 1, paint_fill_given, &off, paint_outlined};
        ASSERT_EQ(paint_view(&call, &o.view, nullptr), paint_ok);
        for (int64_t j = 0; j < 5; ++j) {
            std::string row;
            for (int64_t i = 0; i < 5; ++i) row += *element_at(o, j, i, 0) ? '#' : '.';
            EXPECT_EQ(row, want[j]) << layout_name(kind) << " row " << j;
        }
    }
}

TEST(PaintView, values_a_type_cannot_hold_are_found_and_nothing_is_written)
{
    struct {
        view_type type;
        double colour;
        double bkgr;
        int32_t n;  // spots: labels when colour is NaN and this is set
        paint_misfit_kind kind;
        double value;
    } cases[] = {
        {view_uint8, 300, 0, 1, paint_misfit_colour, 300},
        {view_uint8, 0.5, 0, 1, paint_misfit_colour, 0.5},
        {view_uint8, -1, 0, 1, paint_misfit_colour, -1},
        {view_uint8, 255, 256, 1, paint_misfit_background, 256},
        {view_uint8, 255, -0.0, 1, paint_fits, 0},
        {view_uint16, 65536, 0, 1, paint_misfit_colour, 65536},
        {view_uint16, 65535, 0.25, 1, paint_misfit_background, 0.25},
        {view_int32, 2147483648.0, 0, 1, paint_misfit_colour, 2147483648.0},
        {view_int32, -2147483648.0, 0, 1, paint_fits, 0},
        {view_bool, 2, 0, 1, paint_misfit_colour, 2},
        {view_bool, 1, 0, 1, paint_fits, 0},
        {view_uint8, INFINITY, 0, 1, paint_misfit_colour, INFINITY},
        {view_float32, 1e300, NAN, 1, paint_fits, 0},
        {view_float64, NAN, NAN, 1, paint_fits, 0},
    };
    for (const auto& c : cases) {
        std::vector<double> spots;
        for (int32_t b = 0; b < c.n; ++b) spots.insert(spots.end(), {0, 2, 2, 1, 0, 1});
        const std::vector<double> colours(size_t(c.n), c.colour);
        const paint_view_call call = {spots.data(), c.n, colours.data(), 1, 1, paint_fill_given, &c.bkgr, paint_filled};
        const paint_misfit m = paint_view_check(&call, c.type);
        EXPECT_EQ(m.kind, c.kind) << type_name(c.type) << " " << c.colour << " " << c.bkgr;
        if (c.kind != paint_fits) {
            EXPECT_EQ(m.value, c.value);
            owned_view o = make_view(fortran, c.type, 4, 5, 1);
            EXPECT_EQ(paint_view(&call, &o.view, nullptr), paint_bad_call);
            for (uint8_t byte : o.storage) ASSERT_EQ(byte, sentinel) << type_name(c.type);
        }
    }
    // The NaN of a colour is no whole number either.
    const double spot[6] = {0, 2, 2, 1, 0, 1};
    const double nan_colour = NAN;
    const paint_view_call nan_call = {spot, 1, &nan_colour, 1, 1, paint_fill_kept, nullptr, paint_filled};
    EXPECT_EQ(paint_view_check(&nan_call, view_uint8).kind, paint_misfit_colour);
    EXPECT_TRUE(std::isnan(paint_view_check(&nan_call, view_uint8).value));
    // Labels up to n: 255 spots fit uint8, 256 do not.
    std::vector<double> many;
    for (int b = 0; b < 256; ++b) many.insert(many.end(), {0, 2, 2, 1, 0, 1});
    const double zero = 0;
    paint_view_call label_call = {many.data(), 255, nullptr, 1, 0, paint_fill_given, &zero, paint_filled};
    EXPECT_EQ(paint_view_check(&label_call, view_uint8).kind, paint_fits);
    label_call.n = 256;
    const paint_misfit m = paint_view_check(&label_call, view_uint8);
    EXPECT_EQ(m.kind, paint_misfit_label);
    EXPECT_EQ(m.value, 256);
}

TEST(PaintView, calls_that_break_the_contract_write_nothing)
{
    const double spot[6] = {0, 2, 2, 1, 0, 1};
    const double colour[3] = {1, 2, 3};
    struct {
        paint_view_call call;
        int32_t depth;
    } cases[] = {
        {{spot, 1, colour, 2, 2, paint_fill_kept, nullptr, paint_filled}, 3},     // 2 colour rows, 3 planes
        {{spot, -1, colour, 1, 1, paint_fill_kept, nullptr, paint_filled}, 3},    // negative count
        {{nullptr, 1, colour, 1, 1, paint_fill_kept, nullptr, paint_filled}, 3},  // no spots
        {{spot, 1, colour, 1, 1, paint_fill_given, nullptr, paint_filled}, 3},    // no background
        {{spot, 1, colour, 1, -1, paint_fill_kept, nullptr, paint_filled}, 3},    // negative stride
    };
    for (const auto& c : cases) {
        owned_view o = make_view(c_order, view_uint8, 4, 5, c.depth);
        EXPECT_EQ(paint_view(&c.call, &o.view, nullptr), paint_bad_call);
        for (uint8_t byte : o.storage) ASSERT_EQ(byte, sentinel);
    }
}
