// The same scenes must paint the same bytes on every platform: x86-64 Linux,
// 64-bit Arm Linux and 64-bit Windows. Each scene is painted with paint_image
// under several paint_options (one thread and four, automatic and narrow
// strips, plain stores), which must all agree, and the image is hashed with
// 64-bit FNV-1a over the bit pattern of its doubles.
//
// The scenes come from a generator of our own and integer arithmetic: every
// spot value is one integer divided by another, a single correctly rounded
// operation, so no standard library's distributions and no libm call that may
// round differently between platforms decide an input. Rotations come from
// Pythagorean triples instead of sin and cos.
//
// The hashes are checked against kRecorded below and, when the environment
// names one (SPOT_PAINT_EXPECTED_HASHES), against a file of another
// platform's hashes: make cross-test writes the x86-64 ones there
// (SPOT_PAINT_HASHES_OUT) and feeds them to the emulated runs.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "paint/paint_image.h"

namespace {

// The hash every platform must paint, per scene, as x86-64 Linux, aarch64
// Linux and x86-64 Windows all painted it; 0 would be a scene not recorded
// yet, for which the test prints this table with the values it painted,
// ready to paste over it.
struct scene_hash {
    const char* name;
    uint64_t hash;
};
const scene_hash kRecorded[] = {
    {"grey_1x1", 0x630d634c9e2f14a3},
    {"grey_row_1x40", 0x2944edbca1e73d0e},
    {"grey_column_33x1", 0x77aaf99c9f9ea44f},
    {"grey_overpaint_128x96", 0x0697ea942b8bd6bc},
    {"rgb_background_only_13x7", 0xb8220a57d8c22537},
    {"rgb_mixed_64x48", 0xe926dbf350dff30c},
    {"rgb_lattice_31x29", 0x64b9dcd1eceff3cc},
    {"rgb_needles_97x61", 0xe290ad7a1bc12063},
    {"rgb_clipped_40x90", 0xef6a7d1b056104dc},
    {"rgb_large_300x200", 0xb80cd7aab3193108},
    {"five_planes_mixed_57x83", 0x190166d95e79e10a},
    {"five_planes_lattice_24x24", 0xbc81d31ca48a05f3},
};

// SplitMix64: a fixed sequence of 64-bit integers for any seed, the same on
// every platform.
struct bits {
    uint64_t state;
};

uint64_t next_bits(bits& g)
{
    uint64_t z = (g.state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

// An integer in [lo, hi]; the slight bias of the remainder does not matter.
int64_t integer(bits& g, int64_t lo, int64_t hi)
{
    return lo + int64_t(next_bits(g) % uint64_t(hi - lo + 1));
}

enum spot_kind { rotated, tiny, needle, lattice, clipped, large, degenerate, kind_count };

// Covariance with variances p1 / 2^e and p2 / 2^e (p1 drawn from [lo1, hi1],
// p2 from [lo2, hi2]) along the direction (a, b) / h of a Pythagorean triple
// and its perpendicular; each moment is an exact integer divided once. Every
// draw is a statement of its own: the order in which a call's arguments are
// evaluated differs between compilers.
void rotated_moments(bits& g, int64_t lo1, int64_t hi1, int64_t lo2, int64_t hi2, int e,
                     double* moments)
{
    const int64_t p1 = integer(g, lo1, hi1);
    const int64_t p2 = integer(g, lo2, hi2);
    const int64_t m = integer(g, 1, 9);
    const int64_t n = integer(g, 0, m - 1);
    int64_t a = m * m - n * n;
    int64_t b = 2 * m * n;
    const int64_t h = m * m + n * n;
    if (integer(g, 0, 1)) b = -b;
    if (integer(g, 0, 1)) std::swap(a, b);
    const double scale = double(h * h << e);
    moments[0] = double(p1 * a * a + p2 * b * b) / scale;
    moments[1] = double((p1 - p2) * a * b) / scale;
    moments[2] = double(p1 * b * b + p2 * a * a) / scale;
}

// Appends one spot of the given kind for a rows x cols image: six doubles,
// area (not read), x, y, cxx, cxy, cyy.
void append_spot(bits& g, spot_kind kind, int32_t rows, int32_t cols, std::vector<double>& spots)
{
    // Centres on a grid of sixteenths, a little beyond every edge.
    double x = double(integer(g, -48, 16 * (int64_t(cols) + 3))) / 16;
    double y = double(integer(g, -48, 16 * (int64_t(rows) + 3))) / 16;
    double c[3];
    switch (kind) {
    case rotated:
        rotated_moments(g, 2, 256, 2, 256, 4, c);
        break;
    case tiny:
        rotated_moments(g, 1, 64, 1, 64, 10, c);
        break;
    case needle:
        rotated_moments(g, 9 << 10, 144 << 10, 1, 64, 10, c);
        break;
    case lattice:
        // Integer centres and quarter-integer moments: d' inv(C) d == 1 holds
        // exactly at some pixel centres, where only an exact decision is right.
        x = double(integer(g, 0, int64_t(cols) + 1));
        y = double(integer(g, 0, int64_t(rows) + 1));
        c[0] = double(integer(g, 1, 36)) / 4;
        c[1] = double(integer(g, -8, 8)) / 4;
        c[2] = double(integer(g, 1, 36)) / 4;
        break;
    case clipped:
        x = double(integer(g, -320, 16 * (int64_t(cols) + 20))) / 16;
        y = double(integer(g, -320, 16 * (int64_t(rows) + 20))) / 16;
        rotated_moments(g, 16, 2304, 16, 2304, 4, c);
        break;
    case large:
        rotated_moments(g, 256, 65536, 256, 65536, 4, c);
        break;
    default: {
        // Singular, negative, not a number: such spots paint nothing.
        const double p = double(integer(g, 1, 12));
        const double q = double(integer(g, 1, 12));
        const double cases[3][3] = {{p * p, p * q, q * q}, {-p, 1, q}, {p, NAN, q}};
        const int64_t k = integer(g, 0, 2);
        for (int v = 0; v < 3; ++v) c[v] = cases[k][v];
        break;
    }
    }
    const double spot[6] = {0, x, y, c[0], c[1], c[2]};
    spots.insert(spots.end(), spot, spot + 6);
}

struct scene {
    const char* name;
    int32_t rows;
    int32_t cols;
    int32_t colour_rows;
    bool bkgr;
    int32_t spots;
    // The kinds drawn from, in turn picked at random; kind_count ends the list.
    spot_kind kinds[kind_count + 1];
};

const scene kScenes[] = {
    {"grey_1x1", 1, 1, 1, false, 6, {lattice, rotated, tiny, kind_count}},
    {"grey_row_1x40", 1, 40, 1, true, 30, {rotated, needle, lattice, clipped, kind_count}},
    {"grey_column_33x1", 33, 1, 1, false, 30, {rotated, needle, lattice, clipped, kind_count}},
    {"grey_overpaint_128x96", 128, 96, 1, true, 400, {large, rotated, clipped, kind_count}},
    {"rgb_background_only_13x7", 13, 7, 3, true, 0, {kind_count}},
    {"rgb_mixed_64x48", 64, 48, 3, false, 200,
     {rotated, tiny, needle, lattice, clipped, degenerate, kind_count}},
    {"rgb_lattice_31x29", 31, 29, 3, true, 150, {lattice, kind_count}},
    {"rgb_needles_97x61", 97, 61, 3, false, 120, {needle, kind_count}},
    {"rgb_clipped_40x90", 40, 90, 3, true, 100, {clipped, degenerate, kind_count}},
    {"rgb_large_300x200", 300, 200, 3, false, 40, {large, needle, kind_count}},
    {"five_planes_mixed_57x83", 57, 83, 5, true, 150,
     {rotated, tiny, needle, lattice, clipped, degenerate, kind_count}},
    {"five_planes_lattice_24x24", 24, 24, 5, false, 80, {lattice, tiny, kind_count}},
};

// Every way of painting a scene; the first is the plainest.
const paint_options kOptions[] = {
    {1, 0, 0}, {1, 1, 0}, {1, 3, 0}, {4, 0, 0}, {4, 2, 0}, {4, 7, 0}, {1, 0, 1}, {4, 5, 1},
};

uint64_t fnv1a(const std::vector<double>& image)
{
    uint64_t h = 0xcbf29ce484222325u;
    for (double v : image) {
        uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        // Low byte first, whatever the byte order of the platform.
        for (int k = 0; k < 8; ++k) {
            h ^= (u >> (8 * k)) & 0xff;
            h *= 0x100000001b3u;
        }
    }
    return h;
}

std::string hex(uint64_t h)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, h);
    return text;
}

struct painted {
    std::string name;
    uint64_t hash;
    // Options that painted another image than the first, or failed.
    std::vector<std::string> disagreements;
};

painted paint_scene(const scene& s, uint64_t seed)
{
    bits g = {seed};
    int32_t kinds = 0;
    while (s.kinds[kinds] != kind_count) ++kinds;
    std::vector<double> spots;
    for (int32_t b = 0; b < s.spots; ++b) {
        append_spot(g, s.kinds[integer(g, 0, kinds - 1)], s.rows, s.cols, spots);
    }
    std::vector<double> colours(size_t(s.colour_rows) * s.spots);
    for (double& c : colours) c = double(integer(g, -256, 512)) / 256;
    std::vector<double> bkgr(size_t(s.colour_rows));
    for (double& c : bkgr) c = double(integer(g, 0, 256)) / 256;
    const paint_call call = {spots.data(), s.spots, colours.data(), s.colour_rows,
                             s.bkgr ? bkgr.data() : nullptr, s.rows, s.cols};
    const size_t count = size_t(s.rows) * s.cols * paint_depth(s.colour_rows);

    painted p = {s.name, 0, {}};
    std::vector<double> first;
    for (size_t o = 0; o < sizeof kOptions / sizeof kOptions[0]; ++o) {
        const paint_options& opt = kOptions[o];
        // A different stale value each time, so an element left unwritten shows.
        std::vector<double> image(count, -1000.0 - double(o));
        const paint_status status = paint_image(&call, &opt, image.data());
        const std::string label = "threads " + std::to_string(opt.threads) + ", strip_columns " +
                                  std::to_string(opt.strip_columns) + ", plain_stores " +
                                  std::to_string(opt.plain_stores);
        if (status != paint_ok) {
            p.disagreements.push_back(label + ": status " + std::to_string(int(status)));
        } else if (o == 0) {
            first = image;
            p.hash = fnv1a(image);
        } else if (image != first) {
            p.disagreements.push_back(label + ": another image than threads 1, strip_columns 0");
        }
    }
    return p;
}

const std::vector<painted>& painted_scenes()
{
    static const std::vector<painted> all = [] {
        std::vector<painted> v;
        uint64_t seed = 20261222;
        for (const scene& s : kScenes) v.push_back(paint_scene(s, seed++));
        return v;
    }();
    return all;
}

// The table above with the values painted here, ready to paste over it.
std::string recorded_table(const std::vector<painted>& scenes)
{
    std::string t = "const scene_hash kRecorded[] = {\n";
    for (const painted& p : scenes) t += "    {\"" + p.name + "\", " + hex(p.hash) + "},\n";
    return t + "};\n";
}

// name -> hash from a file of "name 0x..." lines; false when it cannot be read.
bool read_hashes(const char* path, std::map<std::string, uint64_t>& hashes)
{
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return false;
    char name[128];
    uint64_t h;
    while (std::fscanf(f, "%127s %" SCNx64, name, &h) == 2) hashes[name] = h;
    std::fclose(f);
    return true;
}

bool write_hashes(const char* path, const std::vector<painted>& scenes)
{
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return false;
    for (const painted& p : scenes) std::fprintf(f, "%s %s\n", p.name.c_str(), hex(p.hash).c_str());
    return std::fclose(f) == 0;
}

}  // namespace

TEST(PlatformHashes, every_option_paints_the_same_image)
{
    for (const painted& p : painted_scenes()) {
        EXPECT_TRUE(p.disagreements.empty()) << p.name << ": " << testing::PrintToString(p.disagreements);
    }
}

TEST(PlatformHashes, images_match_the_recorded_and_the_other_platforms_hashes)
{
    const std::vector<painted>& scenes = painted_scenes();
    ASSERT_EQ(sizeof kRecorded / sizeof kRecorded[0], scenes.size());
    if (const char* out = std::getenv("SPOT_PAINT_HASHES_OUT")) {
        ASSERT_TRUE(write_hashes(out, scenes)) << "cannot write " << out;
    }
    std::map<std::string, uint64_t> other;
    const char* other_path = std::getenv("SPOT_PAINT_EXPECTED_HASHES");
    if (other_path != nullptr && *other_path != '\0') {
        ASSERT_TRUE(read_hashes(other_path, other)) << "cannot read " << other_path;
    }
    int recorded = 0;
    for (size_t k = 0; k < scenes.size(); ++k) {
        const painted& p = scenes[k];
        ASSERT_EQ(p.name, kRecorded[k].name);
        if (kRecorded[k].hash != 0) {
            ++recorded;
            EXPECT_EQ(hex(p.hash), hex(kRecorded[k].hash)) << p.name << " against the recorded hash";
        }
        if (!other.empty()) {
            auto it = other.find(p.name);
            ASSERT_NE(it, other.end()) << p.name << " missing from " << other_path;
            EXPECT_EQ(hex(p.hash), hex(it->second)) << p.name << " against " << other_path;
        }
    }
    if (HasFailure() || (recorded > 0 && recorded < int(scenes.size()))) {
        ADD_FAILURE() << recorded << " of " << scenes.size()
                      << " hashes recorded; this platform painted:\n" << recorded_table(scenes);
    } else if (recorded == 0 && other.empty()) {
        GTEST_SKIP() << "no hash recorded yet; to record these, paste over kRecorded:\n"
                     << recorded_table(scenes);
    }
}
