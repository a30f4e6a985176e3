// libFuzzer target: its bytes become one call of mexFunction through the
// stand-in host. Any argument count, output count, class, dimension count,
// extent and value; now and then an allocation of the call made to fail; the
// painter's threads, strips, store kinds and scratch forced. A model of the
// module, written from its documented behaviour alone (the README and
// tests/gateway_cases.txt, whose every case the model must decide as the
// table says before fuzzing starts), decides from the generated arguments
// what the call must do: refuse it, print nothing, refuse an image no
// machine holds, meet the host's own error, or paint. The console must equal
// the model's text exactly and standard output must stay empty; only a
// painting call returns a result, and its image must equal the literal
// painter's bit for bit (the stand-in leaves a signalling NaN in every
// element the module does not write). With a fault injected and hit, a
// painting call may instead say it ran out of memory. It also traps, after
// saying why on standard error, when an argument is changed or an array is
// left behind; the sanitizers add their own checks.
//
// Most calls are small, so that many are made a second: their arguments
// hold at most 256 elements and their images at most 4,096 (see
// small_argument_elements), and the forced options take them along every
// path of the painter all the same (strips and their merges, the wide list,
// backward painting, the scratch and its streaming, every store kind). A
// large call (arguments up to 2^16 elements, images up to 8 MB: many spots,
// several threads, the painter's own choices for large images) costs as
// much as hundreds of small ones, so it is made only when the input asks
// for one and its hash (see large_call) grants it: about one in a thousand
// of the inputs that ask, however many of them the corpus holds, since
// nearly every mutation of a large input makes a small one.
//
// Input layout, every byte optional (a missing byte reads as 0):
//   byte 0: nrhs in bits 0-2, nlhs = (bits 3-4) % 3, a large call asked
//           for when bits 5-7 are all set;
//   byte 1: fault: 0xF0 and above, allocation 1..16 of the call fails;
//   bytes 2-5: the painting options forced (see take_options);
//   then per argument: kind (class in the low 4 bits, 0x10 sparse,
//   0x20 complex, 0x40 values in a pattern), dimension count % 5, one byte
//   per extent, one value code per element of a double array (see
//   take_value), or with 0x40 a pattern (see take_argument).
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "host/standin.h"
#include "paint/paint_image.h"
#include "paint/store.h"
#include "reference/reference_painter.h"

namespace {

struct byte_source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

uint8_t take_byte(byte_source* src)
{
    return src->pos < src->size ? src->data[src->pos++] : 0;
}

// Element count above which an argument's extents are halved until it fits,
// in a small call and in a large one; the most elements a small call's
// image has (its rows and cols values are halved until it fits); the
// largest result the stand-in host will create (8 MB of doubles: more than
// a cache holds, painted in a scratch on as many threads as a call has
// work for).
const int64_t small_argument_elements = 256;
const int64_t large_argument_elements = int64_t(1) << 16;
const int64_t small_image_elements = 4096;
const int64_t result_elements = int64_t(1) << 20;

// Exact pixel tests the literal painter may make for one call before the
// comparison is skipped (a small call never reaches it): it decides most
// pixels with a floating screen, the rest in GMP integers.
const double reference_budget = double(1 << 20);

// The painting options forced (0: the painter's own choice): threads 0..16,
// strip columns 0..300, a store kind or none, plain stores, and where images
// are painted in place: as chosen (4 MB and below), none (every image
// through the scratch), all, or those of at most 16 KB.
paint_options take_options(byte_source* src)
{
    static const int32_t kinds[4] = {0, store_plain, store_stream_sse2, store_stream_avx};
    static const int64_t in_place[4] = {0, 1, INT64_MAX, int64_t(16) << 10};
    paint_options o;
    o.threads = take_byte(src) % 17;
    const int32_t columns = take_byte(src);
    o.strip_columns = (columns | int32_t(take_byte(src)) << 8) % 301;
    const uint8_t stores = take_byte(src);
    o.stores = kinds[stores & 3];
    o.plain_stores = (stores >> 2) & 1;
    o.cached_bytes = in_place[(stores >> 3) & 3];
    return o;
}

// Whether an input that asks for a large call gets one: when the low ten
// bits of its FNV-1a hash are 0. Bytes beyond those the call reads count,
// so that any input can be made to qualify.
bool large_call(const uint8_t* data, size_t size)
{
    if (size == 0 || (data[0] >> 5) != 7) return false;
    uint32_t h = 2166136261u;
    for (size_t k = 0; k < size; ++k) h = (h ^ data[k]) * 16777619u;
    return (h & 1023) == 0;
}

// Below 0xF0 the byte itself; above, extents that test the size checks.
int64_t take_extent(byte_source* src)
{
    static const int64_t big[16] = {256,
                                    1000,
                                    4096,
                                    65535,
                                    int64_t(1) << 20,
                                    int64_t(INT32_MAX) - 1,
                                    int64_t(INT32_MAX),
                                    int64_t(INT32_MAX) + 1,
                                    int64_t(UINT32_MAX),
                                    int64_t(1) << 32,
                                    int64_t(1) << 40,
                                    int64_t(1) << 53,
                                    int64_t(1) << 62,
                                    INT64_MAX,
                                    3,
                                    6};
    uint8_t e = take_byte(src);
    return e < 0xF0 ? e : big[e - 0xF0];
}

// Quarter steps from -16 to 31.75, sixteen special values, coarse steps up to
// 768, or (0xFF) eight raw bytes.
double take_value(byte_source* src)
{
    static const double special[16] = {std::numeric_limits<double>::quiet_NaN(),
                                       INFINITY,
                                       -INFINITY,
                                       -0.0,
                                       std::numeric_limits<double>::denorm_min(),
                                       -std::numeric_limits<double>::denorm_min(),
                                       1e300,
                                       -1e300,
                                       std::numeric_limits<double>::max(),
                                       2147483647.0,
                                       2147483648.0,
                                       4294967296.0,
                                       1e-300,
                                       0.5,
                                       1e6,
                                       -1e6};
    uint8_t v = take_byte(src);
    if (v < 0xC0) return (double(v) - 64.0) * 0.25;
    if (v < 0xD0) return special[v - 0xC0];
    if (v < 0xFF) return double(v - 0xD0) * 16.0 + 32.0;
    uint8_t raw[8];
    for (uint8_t& b : raw) b = take_byte(src);
    double d;
    memcpy(&d, raw, sizeof d);
    return d;
}

// One generated argument: the host array and what the model knows of it.
struct argument {
    mxArray* array;
    mxClassID class_id;
    bool sparse;
    // Extents as a host reports them: at least two.
    std::vector<int64_t> dims;
    // The real parts written, in storage order (double arrays only; a sparse
    // one holds its single stored element).
    std::vector<double> values;
};

argument take_argument(byte_source* src, int64_t argument_elements)
{
    static const mxClassID classes[16] = {
        mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS,
        mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT32_CLASS,
        mxUINT8_CLASS,  mxLOGICAL_CLASS, mxCHAR_CLASS,  mxINT64_CLASS,  mxCELL_CLASS,
        mxSTRUCT_CLASS};
    uint8_t kind = take_byte(src);
    argument a = {nullptr, classes[kind & 15], (kind & 0x10) != 0, {}, {}};
    bool complex = (kind & 0x20) != 0;
    std::vector<int64_t> dims(take_byte(src) % 5);
    bool beyond_32_bits = false;
    for (int64_t& e : dims) {
        e = take_extent(src);
        beyond_32_bits = beyond_32_bits || e > INT32_MAX;
    }
    // An extent beyond 32 bits is only described (no storage): the module
    // must refuse it before reading. Others keep their storage small.
    int64_t count = 1;
    for (;;) {
        count = 1;
        size_t largest = 0;
        for (size_t k = 0; k < dims.size(); ++k) {
            // Saturates just above the limit: four 31-bit extents overflow.
            count = dims[k] != 0 && count > argument_elements / dims[k] ? argument_elements + 1
                                                                        : count * dims[k];
            if (dims[k] > dims[largest]) largest = k;
        }
        if (beyond_32_bits || count <= argument_elements) break;
        dims[largest] /= 2;
    }
    a.array = standin_array(a.class_id, dims, a.sparse, complex, beyond_32_bits ? 0 : argument_elements);
    a.dims = dims;
    while (a.dims.size() < 2) a.dims.push_back(1);
    double* pr = mxGetPr(a.array);
    if (a.class_id == mxDOUBLE_CLASS && pr != nullptr) {
        const int64_t stored = a.sparse ? (count > 0) : count;
        // A pattern: a length (0 for 256), that many values, repeated to
        // fill the array; so that a short input makes thousands of spots.
        std::vector<double> pattern;
        if ((kind & 0x40) != 0 && stored > 0) {
            const uint8_t length = take_byte(src);
            pattern.resize(length == 0 ? 256 : length);
            for (double& v : pattern) v = take_value(src);
        }
        a.values.resize(size_t(stored));
        for (int64_t e = 0; e < stored; ++e) {
            pr[e] = pattern.empty() ? take_value(src) : pattern[size_t(e) % pattern.size()];
            a.values[size_t(e)] = pr[e];
        }
    }
    return a;
}

// What a call must do, as the model decides it.
enum call_kind {
    // A message and the usage line; no result.
    call_refused,
    // Valid, but no output asked: nothing printed, no result.
    call_silent,
    // An image of 2^63 bytes or more: the buffer_new line alone, no result.
    call_beyond_any_machine,
    // The host cannot create the result: its own error, nothing printed.
    call_host_error,
    // A painted rows x cols x depth image and nothing printed; with a fault
    // injected, also "Error: not enough memory to paint N spots." and no
    // result.
    call_painted,
};

struct model {
    call_kind kind;
    std::string console;
    int32_t rows;
    int32_t cols;
    int32_t depth;
    int64_t spots;
};

const char usage_line[] = "Usage: <Bimg>=spot_paint(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])\n";

std::string mismatch(const char* name, const std::string& should_be)
{
    return "Type mismatch: <" + std::string(name) + "> should be " + should_be + ".\n";
}

// The messages of one argument that must be a full double matrix of want_rows
// x want_cols (-1: any) whose extents fit 32 bits; shape is how a wrong size
// is named. Empty when the argument passes. Class and storage are reported
// together; the dimension count after them, always; the size only for an
// argument of the right class, storage and dimension count.
std::string argument_messages(const char* name, const argument& a, int64_t want_rows,
                              int64_t want_cols, const std::string& shape)
{
    std::string text;
    if (a.class_id != mxDOUBLE_CLASS) text += mismatch(name, "of class double");
    if (a.sparse) text += mismatch(name, "a full matrix");
    if (a.dims.size() != 2) return text + mismatch(name, "2D");
    if (!text.empty()) return text;
    const bool rows_ok = a.dims[0] <= INT32_MAX && (want_rows < 0 || a.dims[0] == want_rows);
    const bool cols_ok = a.dims[1] <= INT32_MAX && (want_cols < 0 || a.dims[1] == want_cols);
    return rows_ok && cols_ok ? text : mismatch(name, shape);
}

// An image extent from a valid 1 x 1 argument: truncated toward zero, 0 for
// not a number or below 1, and above 2^31 - 1 an error (-1 here).
int64_t extent_value(const argument& a)
{
    const double t = std::trunc(a.values.empty() ? 0.0 : a.values[0]);
    if (!(t >= 1)) return 0;
    return t > 2147483647.0 ? -1 : int64_t(t);
}

// The messages of a call of four or five arguments, for the first argument
// that fails in the order of the usage line; empty when all pass, and then
// the image extents and colour rows are set.
std::string validation_messages(const std::vector<argument>& args, model* m, int64_t* colour_rows)
{
    std::string text = argument_messages("mvec", args[0], 6, -1, "proper size");
    if (!text.empty()) return text;
    m->spots = args[0].dims[1];

    text = argument_messages("pvec", args[1], -1, m->spots, "proper size");
    if (!text.empty()) return text;
    *colour_rows = args[1].dims[0];

    // Each extent is read as soon as its argument passes, before the next
    // argument is looked at.
    const char* names[2] = {"rows", "cols"};
    int64_t extents[2];
    for (int k = 0; k < 2; ++k) {
        text = argument_messages(names[k], args[2 + k], 1, 1, "scalar");
        if (!text.empty()) return text;
        extents[k] = extent_value(args[2 + k]);
        if (extents[k] < 0) return "Error: <" + std::string(names[k]) + "> should be at most 2147483647.\n";
    }
    m->rows = int32_t(extents[0]);
    m->cols = int32_t(extents[1]);

    if (args.size() == 5) {
        const int64_t r = *colour_rows;
        const std::string shape = r == 1  ? std::string("scalar")
                                  : r > 0 ? std::to_string(r) + "x1"
                                          : std::string("proper size");
        text = argument_messages("bkgr", args[4], r, 1, shape);
    }
    return text;
}

model decide(int nlhs, const std::vector<argument>& args)
{
    model m = {call_refused, "", 0, 0, 0, 0};
    const size_t nrhs = args.size();
    if (nrhs != 4 && nrhs != 5) {
        if (nrhs != 0) m.console = "Error: 4-5 input arguments expected.\n";
        m.console += usage_line;
        return m;
    }
    int64_t colour_rows = 0;
    m.console = validation_messages(args, &m, &colour_rows);
    if (!m.console.empty()) {
        m.console += usage_line;
        return m;
    }
    m.depth = int32_t(colour_rows == 1 ? 3 : colour_rows);
    if (nlhs == 0) {
        m.kind = call_silent;
        return m;
    }
    // Bytes in 128 bits: the largest, (2^31 - 1)^3 * 8, needs 96.
    const unsigned __int128 elements = (unsigned __int128)m.rows * m.cols * m.depth;
    if (elements * 8 >= (unsigned __int128)1 << 63) {
        m.kind = call_beyond_any_machine;
        m.console = "buffer_new: Failed to allocate " + std::to_string(m.rows) + "x" +
                    std::to_string(m.cols) + "x" + std::to_string(m.depth) + "x8 bytes.\n";
        return m;
    }
    m.kind = elements > (unsigned __int128)result_elements ? call_host_error : call_painted;
    return m;
}

// Standard output of the process, captured around each call in a memory
// file: the module and its core must never print there.
int captured_stdout = -1;
int saved_stdout = -1;

void capture_stdout()
{
    if (captured_stdout < 0) {
        captured_stdout = memfd_create("fuzz_spot_paint_stdout", 0);
        saved_stdout = dup(1);
        if (captured_stdout < 0 || saved_stdout < 0) abort();
    }
    fflush(stdout);
    dup2(captured_stdout, 1);
}

std::string release_stdout()
{
    fflush(stdout);
    dup2(saved_stdout, 1);
    struct stat st;
    if (fstat(captured_stdout, &st) != 0 || st.st_size == 0) return "";
    std::string text(size_t(st.st_size), '\0');
    if (pread(captured_stdout, &text[0], text.size(), 0) < 0) text = "(unreadable)";
    if (ftruncate(captured_stdout, 0) != 0) abort();
    lseek(captured_stdout, 0, SEEK_SET);
    return text;
}

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    fprintf(stderr, "fuzz_spot_paint: %s\n%s\n", what, detail.c_str());
    __builtin_trap();
}

std::string quoted(const std::string& text)
{
    std::string q = "\"";
    for (char c : text) q += c == '\n' ? std::string("\\n") : std::string(1, c);
    return q + "\"";
}

// Upper bound of the pixels the literal painter tests exactly: the box of
// each spot it may paint (finite, positive variances), a few pixels and a
// relative margin wider than the ellipse's reach, clipped to the image.
double reference_work(const model& m, const std::vector<double>& spots)
{
    double work = 0;
    for (int64_t b = 0; b < m.spots; ++b) {
        const double* s = &spots[size_t(6 * b)];
        bool finite = true;
        for (int k = 1; k < 6; ++k) finite = finite && std::isfinite(s[k]);
        if (!finite || !(s[3] > 0) || !(s[5] > 0)) continue;
        const double rx = 2 * std::sqrt(s[3]), ry = 2 * std::sqrt(s[5]);
        const double w = 2 * (rx + 4 + 1e-9 * (std::fabs(s[1]) + rx)) + 2;
        const double h = 2 * (ry + 4 + 1e-9 * (std::fabs(s[2]) + ry)) + 2;
        work += std::fmin(w, double(m.cols)) * std::fmin(h, double(m.rows));
    }
    return work;
}

// Sets count doubles to v in a logarithmic number of copies: a plain loop
// would pay the fuzzer's comparison tracing once per element.
void fill(double* p, int64_t count, double v)
{
    if (count <= 0) return;
    p[0] = v;
    for (int64_t done = 1; done < count; done *= 2) {
        memcpy(p + done, p, size_t(std::min(done, count - done)) * sizeof(double));
    }
}

// The image of a painting call with at least one element as the literal
// painter makes it: background planes, grey widened to three planes, then
// every spot in insertion-sort order. Left unset first: setting a vector's
// elements would pay the comparison tracing once per element too.
std::unique_ptr<double[]> reference_image(const model& m, const std::vector<argument>& args)
{
    const int64_t n = m.spots;
    const std::vector<double>& pvec = args[1].values;
    const int64_t r = args[1].dims[0];
    std::vector<double> colours;
    for (int64_t b = 0; b < n; ++b) {
        for (int64_t k = 0; k < m.depth; ++k) colours.push_back(pvec[size_t(r == 1 ? b : r * b + k)]);
    }
    const int64_t plane = int64_t(m.rows) * m.cols;
    std::unique_ptr<double[]> image(new double[size_t(plane * m.depth)]);
    for (int64_t k = 0; k < m.depth; ++k) {
        double background = k == 1 ? 1.0 : 0.0;
        if (args.size() == 5) background = args[4].values[size_t(r == 1 ? 0 : k)];
        fill(&image[size_t(plane * k)], plane, background);
    }
    buffer bf_image = {m.rows, m.cols, m.depth, image.get()};
    buffer bf_spots = {6, int32_t(n), 1, const_cast<double*>(args[0].values.data())};
    buffer bf_colours = {m.depth, int32_t(n), 1, colours.data()};
    reference_render_spots(&bf_image, &bf_spots, &bf_colours);
    return image;
}

// Whether an argument holds the stand-in's unset pattern: a correct image may
// then hold it too, when the argument gives colours or the background.
bool holds_unset(const argument& a)
{
    const uint64_t unset = standin_unset_bits();
    for (double v : a.values) {
        uint64_t bits;
        memcpy(&bits, &v, sizeof bits);
        if (bits == unset) return true;
    }
    return false;
}

void check_image(const model& m, const std::vector<argument>& args, const mxArray* result)
{
    std::vector<int64_t> want_dims = {m.rows, m.cols, m.depth};
    // Hosts drop trailing singleton dimensions beyond the second.
    while (want_dims.size() > 2 && want_dims.back() == 1) want_dims.pop_back();
    if (standin_dims(result) != want_dims || mxGetClassID(result) != mxDOUBLE_CLASS ||
        mxIsSparse(result) || standin_is_complex(result)) {
        fail("the result is not a real full double rows x cols x depth array",
             std::to_string(m.rows) + "x" + std::to_string(m.cols) + "x" + std::to_string(m.depth));
    }
    const int64_t count = int64_t(m.rows) * m.cols * m.depth;
    if (count == 0) return;
    const double* got = mxGetPr(result);
    if (reference_work(m, args[0].values) <= reference_budget) {
        std::unique_ptr<double[]> want = reference_image(m, args);
        if (memcmp(got, want.get(), size_t(count) * sizeof(double)) == 0) return;
        int64_t e = 0;
        while (memcmp(&got[e], &want[e], sizeof(double)) == 0) ++e;
        const int64_t plane = int64_t(m.rows) * m.cols;
        char where[160];
        snprintf(where, sizeof where, "row %lld, column %lld, plane %lld (0-based): %a, want %a",
                 (long long)(e % m.rows), (long long)(e % plane / m.rows), (long long)(e / plane),
                 got[e], want[e]);
        fail("the image differs from the literal painter's", where);
    }
    if (holds_unset(args[1]) || (args.size() == 5 && holds_unset(args[4]))) return;
    const uint64_t unset = standin_unset_bits();
    for (int64_t e = 0; e < count; ++e) {
        uint64_t bits;
        memcpy(&bits, &got[e], sizeof bits);
        if (bits == unset) fail("an element of the image was never written", "");
    }
}

// The case table (tests/gateway_cases.txt), which the model must agree with:
// "nlhs | argument ; ... | text" with arguments "CLASS DIMS [sparse]
// [complex] [=v1,v2,...]" or "none", and \n for a newline in the text.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

std::string trim(const std::string& text)
{
    const size_t b = text.find_first_not_of(" \t\r");
    return b == std::string::npos ? "" : text.substr(b, text.find_last_not_of(" \t\r") - b + 1);
}

argument table_argument(const std::string& text)
{
    std::vector<std::string> words = split(trim(text), ' ');
    const char* names[6] = {"double", "single", "int32", "uint8", "logical", "char"};
    const mxClassID ids[6] = {mxDOUBLE_CLASS, mxSINGLE_CLASS,  mxINT32_CLASS,
                              mxUINT8_CLASS,  mxLOGICAL_CLASS, mxCHAR_CLASS};
    argument a = {nullptr, mxUNKNOWN_CLASS, false, {}, {}};
    for (int k = 0; k < 6; ++k) {
        if (words[0] == names[k]) a.class_id = ids[k];
    }
    if (a.class_id == mxUNKNOWN_CLASS) fail("a case table argument of an unknown class", text);
    int64_t count = 1;
    for (const std::string& e : split(words.at(1), 'x')) {
        a.dims.push_back(std::stoll(e));
        count *= a.dims.back();
    }
    for (size_t w = 2; w < words.size(); ++w) {
        if (words[w] == "sparse") a.sparse = true;
        if (words[w][0] != '=') continue;
        for (const std::string& v : split(words[w].substr(1), ',')) a.values.push_back(strtod(v.c_str(), nullptr));
    }
    // Elements not given are 0; a sparse array stores one.
    const int64_t stored = a.sparse ? (count > 0) : count;
    if (a.class_id == mxDOUBLE_CLASS && int64_t(a.values.size()) < stored) a.values.resize(size_t(stored));
    return a;
}

// Decides every case of the table and aborts, saying which, on the first the
// model gets wrong: a model that strays from the table checks nothing.
void check_model_against_table()
{
    FILE* in = fopen(SPOT_PAINT_CASES_FILE, "r");
    if (in == nullptr) fail("cannot read the case table", SPOT_PAINT_CASES_FILE);
    std::string table;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, in)) > 0;) table.append(chunk, got);
    fclose(in);
    int cases = 0;
    for (const std::string& line : split(table, '\n')) {
        if (trim(line).empty() || trim(line)[0] == '#') continue;
        std::vector<std::string> fields = split(line, '|');
        if (fields.size() != 3) fail("a case table line without three fields", line);
        std::vector<argument> args;
        if (trim(fields[1]) != "none") {
            for (const std::string& text : split(fields[1], ';')) args.push_back(table_argument(text));
        }
        std::string want;
        const std::string escaped = trim(fields[2]);
        for (size_t k = 0; k < escaped.size(); ++k) {
            if (escaped.compare(k, 2, "\\n") == 0) {
                want += '\n';
                ++k;
            } else {
                want += escaped[k];
            }
        }
        const int nlhs = std::stoi(fields[0]);
        const model m = decide(nlhs, args);
        if (m.console != want || (m.kind == call_painted) != (want.empty() && nlhs > 0)) {
            fail("the model disagrees with the case table", line + "\nmodel: " + quoted(m.console));
        }
        ++cases;
    }
    if (cases < 25) fail("the case table has too few cases", std::to_string(cases));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    check_model_against_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    byte_source src = {data, size, 0};
    const uint8_t head = take_byte(&src);
    const uint8_t fault = take_byte(&src);
    const paint_options forced = take_options(&src);
    const int nrhs = head & 7;
    const int nlhs = ((head >> 3) & 3) % 3;
    const bool large = large_call(data, size);
    std::vector<argument> args;
    for (int k = 0; k < nrhs; ++k)
        args.push_back(take_argument(&src, large ? large_argument_elements : small_argument_elements));
    model m = decide(nlhs, args);
    // A small call's image is made small by its rows and cols values, the
    // larger halved first (the extent of v / 2 is that of v halved, rounded
    // down).
    while (!large && m.kind == call_painted && int64_t(m.rows) * m.cols * m.depth > small_image_elements) {
        argument& extent = args[m.rows >= m.cols ? 2 : 3];
        extent.values[0] /= 2;
        mxGetPr(extent.array)[0] = extent.values[0];
        m = decide(nlhs, args);
    }
    std::vector<std::vector<double>> before;
    for (const argument& a : args) before.push_back(standin_values(a.array));

    standin_limit_creation(result_elements);
    paint_forced_options = forced;
    buffer_fault_countdown = fault >= 0xF0 ? fault - 0xEF : 0;
    mxArray* plhs[2] = {nullptr, nullptr};
    std::vector<const mxArray*> prhs;
    for (const argument& a : args) prhs.push_back(a.array);
    bool host_error = false;
    capture_stdout();
    try {
        mexFunction(nlhs, plhs, nrhs, prhs.data());
    } catch (const standin_host_error&) {
        host_error = true;
    }
    const std::string out = release_stdout();
    const bool fault_hit = fault >= 0xF0 && buffer_fault_countdown == 0;
    buffer_fault_countdown = 0;
    paint_forced_options = {};
    const std::string console = standin_take_output();

    if (!out.empty()) fail("the call printed on standard output", quoted(out));
    if (plhs[1] != nullptr) fail("a second output was set", "");
    if (host_error != (m.kind == call_host_error)) {
        fail(host_error ? "the host was asked for an array the model does not create"
                        : "the host was not asked for an array it cannot create",
             std::to_string(m.rows) + "x" + std::to_string(m.cols) + "x" + std::to_string(m.depth));
    }
    const std::string no_memory = "Error: not enough memory to paint " + std::to_string(m.spots) + " spots.\n";
    const bool out_of_memory = m.kind == call_painted && fault_hit && console == no_memory;
    if (console != m.console && !out_of_memory) {
        fail("console text", "got  " + quoted(console) + "\nwant " + quoted(m.console));
    }
    const bool result_due = m.kind == call_painted && !out_of_memory;
    if ((plhs[0] != nullptr) != result_due) {
        fail(result_due ? "no result for a call that paints" : "a result for a call that returns none", "");
    }
    for (size_t k = 0; k < args.size(); ++k) {
        std::vector<double> after = standin_values(args[k].array);
        if (after.size() != before[k].size() ||
            (!after.empty() && memcmp(after.data(), before[k].data(), after.size() * sizeof(double)) != 0)) {
            fail("an argument was changed", "argument " + std::to_string(k + 1));
        }
    }
    if (plhs[0] != nullptr) check_image(m, args, plhs[0]);

    standin_destroy(plhs[0]);
    for (const argument& a : args) standin_destroy(a.array);
    if (standin_live_arrays() != 0) fail("an array outlived the call", "");
    return 0;
}
