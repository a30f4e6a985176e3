#!/bin/bash
# Plants faults in the code one at a time and shows that the test suites
# notice each: for every fault, which suite failed first, and its first
# failing test or the reason the fuzz target trapped. Exits 1 when a fault
# survives every suite it was given, or does not build; 2 when a fault's
# pattern no longer matches the code, or when the tree without a fault
# already fails a suite (its faults are then left unjudged, the others run).
#
# Everything happens in WORK_DIR (default /tmp/spot-mutate): a clone of this
# repository's committed HEAD in WORK_DIR/src, and one build folder per kind
# of build. The repository's own files are never touched.
#
# Suites, tried in the order a fault lists them until one fails:
#   native  ctest in a build without Octave (the GoogleTest suites);
#   octave  the octave.* ctest tests (end to end, the package, the soak) in
#           a build with Octave;
#   python  the python.* ctest test (pytest against the Octave module);
#   fuzz    tools/run-fuzz.sh for FUZZ_SECONDS (60) in FUZZ_JOBS workers (1),
#           from the seeds alone, in a clang build with SPOT_PAINT_FUZZ.
# Each suite runs once on the tree without a fault before its first fault.
#
# Each fault is a literal text replacement (or a few) that must match the
# code exactly as often as it says; when the code has moved on and it does
# not, the script stops before building anything and names the pattern.
#
# Usage: tools/mutate.sh [options] [FAULT_ID...]
#   --dir DIR       the work folder (default /tmp/spot-mutate)
#   --source REPO   the repository to clone (default: this one)
#   --list          print the faults and stop
#   --check         only check that every pattern still matches
#   --every-suite   run each of a fault's suites even after one has failed
#   MUTATE_JOBS     parallel build and test jobs (default: the cores, at most 8)
set -o pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=/tmp/spot-mutate
mode=run
every_suite=0
selected=()
while [ $# -gt 0 ]; do
    case $1 in
        --dir) work=$2; shift ;;
        --source) root=$2; shift ;;
        --list) mode=list ;;
        --check) mode=check ;;
        --every-suite) every_suite=1 ;;
        -*) echo "mutate: unknown option $1" >&2; exit 2 ;;
        *) selected+=("$1") ;;
    esac
    shift
done
jobs=${MUTATE_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
fuzz_seconds=${FUZZ_SECONDS:-60}
fuzz_jobs=${FUZZ_JOBS:-1}

# The faults. fault ID SUITES DESCRIPTION opens one; each edit FILE[:N] FROM
# TO after it replaces the N (default 1) occurrences of the literal text
# FROM in FILE with TO.
fault_ids=()
declare -A fault_suites fault_text
edit_fault=()
edit_file=()
edit_count=()
edit_from=()
edit_to=()

fault()
{
    fault_ids+=("$1")
    fault_suites[$1]=$2
    fault_text[$1]=$3
}

edit()
{
    local file=${1%:*} count=1
    [ "$file" != "$1" ] && count=${1##*:}
    edit_fault+=("${fault_ids[-1]}")
    edit_file+=("$file")
    edit_count+=("$count")
    edit_from+=("$2")
    edit_to+=("$3")
}

# The strict rule. In the filtered branch of spot_inside and spot_column_mask
# "p < 0" and "p <= 0" are the same test: the branch is taken only when |p|
# exceeds a bound above 0, so that change is no fault and is not planted.
fault rule-exact-le "native fuzz" "the exact fallback paints P = 0: sign < 0 made <= 0"
edit paint/spot_form.cc 'return exact_ellipse_sign(&spot, X, Y) < 0;' 'return exact_ellipse_sign(&spot, X, Y) <= 0;'
fault rule-exact-inverted "native fuzz" "the exact fallback's sign inverted"
edit paint/spot_form.cc 'return exact_ellipse_sign(&spot, X, Y) < 0;' 'return exact_ellipse_sign(&spot, X, Y) > 0;'
fault sym2-eig "native" "sym2_eig: 4 b^2 in the discriminant made 1 b^2"
edit tests/render/render_spot.cc 'std::sqrt(4.0 * b * b' 'std::sqrt(1.0 * b * b'
fault filter-bypass "native fuzz" "rounding decides: spot_inside, spot_column_mask and the run confirmation take the floating sign whatever the bound"
edit paint/spot_form.h 'if (std::fabs(p) > c.bound) return p < 0;' 'return p < 0;'
edit paint/spot_form.h '(p < -c.bound)' '(p < 0.0)'
edit paint/spot_form.h '(p > c.bound)' '(p >= 0.0)'
edit paint/spot_form.h 'uint32_t unsure = rows & ~(inside | outside);' 'uint32_t unsure = 0;'
fault filter-bound "native fuzz" "the filter's error bound 2^-50 S made 2^-56 S"
edit paint/spot_form.h 'c.bound = size * 0x1p-50 +' 'c.bound = size * 0x1p-56 +'
fault subnormal-no-underflow "native fuzz" "a subnormal moment taken for one whose products cannot underflow (as 0 is): the filter's bound without its underflow term"
edit paint/spot_form.cc 'uint32_t((u << 1) == 0)' 'uint32_t(((u >> 52) & 0x7ff) == 0)'
fault underflow-term "native fuzz" "the filter's bound without its underflow term for every spot"
edit paint/spot_form.cc 'if (!without_underflow(spot)) {' 'if (false) {'
fault tall-extreme-column "native fuzz" "a tall spot skips a column whose rounded 4 cxx - dx^2 is below 0 by rounding only"
edit paint/spot_form.h 'if (g < -(0x1p-50 * (f.four_cxx + dx2) + f.tiny_bound)) return false;' 'if (g < 0) return false;'
fault proposal-one-end "native fuzz" "a tall spot's proposed run accepted with only its first row confirmed inside"
edit paint/spot_form.h 'if ((inside & 6) == 6 && (outside & 9) == 9) {' 'if ((inside & 2) == 2 && (outside & 9) == 9) {'
# Accepting det C < 0 while still asking cxx > 0 paints nothing more: with
# u = dx / 2 sqrt(cxx), v = dy / 2 sqrt(cyy) and r = cxy / sqrt(cxx cyy),
# P / (4 cxx cyy) = (u - r v)^2 + (r^2 - 1)(1 - v^2) > 0 for |v| < 1, and
# rows beyond |v| < 1 are outside the scan box (but for its 2^-48 margin):
# that change is no fault a painted image can show, and is not planted.
fault not-positive-definite "native fuzz" "spot_paints accepts any C with det C != 0: negative definite included"
edit paint/spot_form.cc 'if (!(cxx > 0)) return 0;' ''
edit paint/spot_form.cc '+ tiny) return det > 0;' '+ tiny) return det != 0;'
edit paint/spot_form.cc 'return exact_det_sign(cxx, cxy, cyy) > 0;' 'return exact_det_sign(cxx, cxy, cyy) != 0;'
fault det-floating "native fuzz" "spot_paints takes the floating det's sign only"
edit paint/spot_form.cc 'if (std::fabs(det) > 0x1p-50 * (std::fabs(pxx) + pxy) + tiny) return det > 0;' \
                        'return det > 0;'
# A cxy that is not finite reads as 2^1024 or more in the exact signs, so
# det C < 0 refuses it even without its own check: only cxx's and cyy's
# checks can be missed.
fault not-finite "native fuzz" "spot_paints no longer refuses a cyy that is not finite"
edit paint/spot_form.cc '!std::isfinite(cyy)' 'false'
# Scan boxes and runs.
fault column-extent "native fuzz" "a spot's last column (col_hi) one smaller"
edit paint/spot_form.cc 'extent(f->x, cxx, &f->col_lo, &f->col_hi);' \
                        'extent(f->x, cxx, &f->col_lo, &f->col_hi); f->col_hi -= 1.0;'
fault row-extent "native fuzz" "a spot's first row (row_lo) one larger"
edit paint/spot_form.cc 'extent(f->y, cyy, &f->row_lo, &f->row_hi);' \
                        'extent(f->y, cyy, &f->row_lo, &f->row_hi); f->row_lo += 1.0;'
fault strip-extent "native fuzz" "spot_columns' last column one smaller: a spot misses the strip its last column is in"
edit paint/spot_form.cc 'extent(spot[1], spot[3], lo, hi);' 'extent(spot[1], spot[3], lo, hi); *hi -= 1.0;'
fault run-length "native fuzz" "store_run drops the last row of every run"
edit paint/strip_paint.cc 'const int64_t length = hi - lo + 1;' 'const int64_t length = hi - lo;'
fault mask-last-row "native fuzz" "small spots: the last row of each column's mask dropped"
edit paint/spot_form.h '*hi = f.first + spot_highest_bit(mask);' '*hi = f.first + spot_highest_bit(mask) - 1;'
fault column-run-last-row "native fuzz" "spot_column_run ends its run a row early"
edit paint/spot_form.cc '*out_hi = hi;' '*out_hi = hi - 1;'
fault span-gap "native fuzz" "painting backward: the row above a later spot's run is left to the background"
edit paint/strip_paint.cc 'std::min<int64_t>(v.lo - 1, hi)' 'std::min<int64_t>(v.lo - 2, hi)'
# Paint order.
fault piece-straddle "native fuzz" "a strip written from its pieces: a 16-byte store across two pieces holds their values the wrong way round"
edit paint/strip_paint.cc '_mm_stream_pd(p - 1, _mm_set_pd(v, w->value));' '_mm_stream_pd(p - 1, _mm_set_pd(w->value, v));'
fault column-build-order "native fuzz" "a strip built by columns applies each column's pieces last first, so earlier spots paint over later ones"
edit paint/strip_paint.cc 'for (int64_t q = 0; q < u.count[i]; ++q)
        store_cached(' 'for (int64_t q = u.count[i] - 1; q >= 0; --q)
        store_cached('
fault column-build-background "native fuzz" "a strip built by columns gives the background to its first column alone, the others keep the column before"
edit paint/strip_paint.cc '    store_fill(column, l.rows, background_of(p.job->background, k));' '    if (i == 0) store_fill(column, l.rows, background_of(p.job->background, k));'
fault column-build-some "native fuzz" "a strip built by columns while the next is painted skips a column's plane after each spot"
edit paint/strip_paint.cc 'for (; s.out_done < end; s.out_done += rows) {' 'for (; s.out_done < end; s.out_done += 2 * rows) {'
fault column-build-empty "native fuzz" "a strip built by columns gives a column without pieces the first plane's background in every plane"
edit paint/strip_paint.cc 'store_stream_fill(l.kind, out, l.rows, background_of(p.job->background, k));' 'store_stream_fill(l.kind, out, l.rows, background_of(p.job->background, 0));'
fault taken-unmarked "native fuzz" "painting backward over many spots: the rows a run takes are not marked, so earlier spots paint over later ones"
edit paint/strip_paint.cc '        taken[w] |= rows;' ''
fault all-taken-early "native fuzz" "painting backward over many spots: a strip ends its painting one column before all are taken"
edit paint/strip_paint.cc '*t.full == t.c1 - t.c0 + 1) return;' '*t.full == t.c1 - t.c0) return;'
fault wide-sort-short "native fuzz" "the wide spots' sort leaves the last of them where the placing put it"
edit paint/strip_plan.cc 'sort_records(wide, b.n_wide, scratch, bytes);' 'sort_records(wide, b.n_wide - 1, scratch, bytes);'
fault masked-second-store "native fuzz" "masked stores: a short spot's rows past its eighth are never stored"
edit paint/strip_paint.cc '            if (mask >> 8) _mm512_mask_storeu_pd(q + 8, __mmask8(mask >> 8), v);' ''
fault masked-lowest-row "native fuzz" "masked stores: each column's first row inside is left out"
edit paint/strip_paint.cc '_mm512_mask_storeu_pd(q, __mmask8(mask), v);' '_mm512_mask_storeu_pd(q, __mmask8(mask & (mask - 1)), v);'
fault masked-unsure-inside "native fuzz" "masked stores: a row the filter cannot tell is taken as inside, unasked"
edit paint/strip_paint.cc '            mask |= uint32_t(spot_inside_exact(f, c.X, y0 + double(r))) << r;' '            mask |= uint32_t(1) << r;'
fault masked-rows-past-eight "native fuzz" "masked stores: the rows past a short spot's eighth decided one row off"
edit paint/strip_paint.cc 'inside |= uint32_t(_mm512_cmp_pd_mask(p_hi, below, _CMP_LT_OQ)) << 8;' 'inside |= uint32_t(_mm512_cmp_pd_mask(p_hi, below, _CMP_LT_OQ)) << 7;'
fault runs8-last-lane "native fuzz" "eight columns at once: the eighth column's run confirmed is never stored"
edit paint/spot_form.cc '    const __mmask8 stored = confirmed & ~none & lanes;' '    const __mmask8 stored = confirmed & ~none & lanes & 0x7f;'
fault runs8-row-off "native fuzz" "eight columns at once: each run confirmed is stored ending a row early"
edit paint/spot_form.cc '_mm512_mask_storeu_epi64(hi, stored, hi_rows);' '_mm512_mask_storeu_epi64(hi, stored, _mm512_sub_epi64(hi_rows, _mm512_set1_epi64(1)));'
fault short8-unsure "native fuzz" "a short spot's columns decided together: a row the filter cannot tell is taken as decided"
edit paint/spot_form.cc '(_mm256_movemask_pd(decided1) << 4)) & lanes;' '(_mm256_movemask_pd(decided1) << 4) | lanes) & lanes;'
fault short8-upper-half "native fuzz" "a short spot's columns decided together: the second register's columns given the first's rows"
edit paint/spot_form.cc '    _mm256_store_pd(ends + 4, last_in1);' '    _mm256_store_pd(ends + 4, last_in0);'
fault tie-rule "native fuzz" "the paint order's one rule: equal codes, the lower index painted first, everywhere"
edit paint/paint_order.h 'tie_order(index_a) < tie_order(index_b)' 'tie_order(index_a) > tie_order(index_b)'
fault tie-strips "native fuzz" "equal paint-order codes: the lower index painted first (ends below)"
edit paint/strip_plan.h 'return paints_before(a.code, a.index, b.code, b.index);' \
                         'return paints_before(a.code, b.index, b.code, a.index);'
fault tie-buckets "native fuzz" "a strip's records sorted with equal codes lower index first"
edit paint/strip_plan.cc 'for (; u > begin && record_before(k, sorted[u - 1]); --u)' \
                           'for (; u > begin && paints_before(k.code, sorted[u - 1].index, sorted[u - 1].code, k.index); --u)'
fault sort-chunk-of "native" "a strip is taken to lie in the sort chunk after its own"
edit paint/strip_plan.cc 'return ((s + 1) * p.bins.sort_chunks - 1) / p.layout.strips + 1;' \
     'return std::min(((s + 1) * p.bins.sort_chunks - 1) / p.layout.strips + 2, p.bins.sort_chunks);'
fault bucket-order "native fuzz" "a strip's sort takes its buckets of codes from the highest down"
edit paint/strip_plan.cc '++starts[((v - least) >> shift) + 1];' '++starts[buckets - ((v - least) >> shift)];'
edit paint/strip_plan.cc 'sorted[starts[(v - least) >> shift]++] = records[t];' \
                         'sorted[starts[buckets - 1 - ((v - least) >> shift)]++] = records[t];'
fault tie-comparison "native fuzz" "paint_order's comparison sort: equal keys, lower index first"
edit paint/paint_order.cc 'key_order_code(keys[a]), a, key_order_code(keys[b]), b)' \
                          'key_order_code(keys[a]), b, key_order_code(keys[b]), a)'
fault tie-radix "native fuzz" "paint_order's radix sort takes the spots from the lowest index up"
edit paint/paint_order.cc 'const int32_t b = last - 1 - t;' 'const int32_t b = first + t;'
fault nan-strips "native fuzz" "the painter never notices a key that is not a number"
edit paint/strip_plan.cc 'if (nan) bins.nan_keys.store(1);' '(void)nan;'
fault nan-order "native fuzz" "paint_order sorts keys that are not a number like the others"
edit paint/paint_order.cc:2 'while (start > 0 && !std::isnan(keys[start - 1])) --start;' 'start = 0;'
# Colours, planes and backgrounds.
fault colour-stride "native fuzz" "paint_image's colour stride fixed at 3"
edit paint/paint_image.cc 'call->colours, r, step' 'call->colours, 3, step'
fault colour-stride-spots "native fuzz" "render_spots' colour stride fixed at 3"
edit tests/render/render_spots.cc 'colours->data, colours->rows, 1' 'colours->data, 3, 1'
fault grey-two-planes "native fuzz" "a grey call paints only two of its three planes"
edit paint/paint_image.cc 'call->cols, depth};' 'call->cols, step == 0 ? 2 : depth};'
fault grey-plane-background "native fuzz" "grey spots leave plane 3 at the background in short runs"
edit paint/strip_paint.cc 'store_short(q + 2 * c.plane_stride, length, colour[2 * step]);' \
                          'store_short(q + 2 * c.plane_stride, length, step == 0 ? q[2 * c.plane_stride] : colour[2 * step]);'
fault pvec-to-rgb "native fuzz" "pvec_to_rgb leaves the third row 0"
edit tests/render/render_spots.cc 'rgb->data[3 * b + 2] = g;' 'rgb->data[3 * b + 2] = 0;'
fault default-background "native fuzz" "the default background red instead of green"
edit paint/strip_paint.cc 'return k == 1 ? 1.0 : 0.0;' 'return k == 0 ? 1.0 : 0.0;'
fault background-beyond-three "native fuzz" "the default background 1 in planes beyond the third"
edit paint/strip_paint.cc 'return k == 1 ? 1.0 : 0.0;' 'return k == 1 || k > 2 ? 1.0 : 0.0;'
# Messages and limits.
fault message-size "native fuzz" "\"should be proper size\" made \"should be of proper size\""
edit call/call_texts.cc 'what = "proper size";' 'what = "of proper size";'
fault message-sparse "native fuzz" "\"should be a full matrix\" made \"should be full\""
edit call/call_texts.cc 'what = "a full matrix";' 'what = "full";'
fault message-usage "native fuzz" "the usage line's [,<bkgr>] made ,[<bkgr>]"
edit call/call_texts.cc 'spot_paint(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])' 'spot_paint(<mvec>,<pvec>,<rows>,<cols>,[<bkgr>])'
fault limit-refuses-max "native fuzz" "an extent of 2147483647 refused"
edit call/call_args.cc 'if (t > 2147483647.0) {' 'if (t >= 2147483647.0) {'
fault limit-accepts-2p31 "native fuzz" "an extent of 2147483648 accepted"
edit call/call_args.cc 'if (t > 2147483647.0) {' 'if (t > 2147483648.0) {'
fault limit-array-extent "native fuzz" "an array extent of 2147483647 refused"
edit call/call_args.cc 'extent <= int64_t(INT32_MAX)' 'extent < int64_t(INT32_MAX)'
fault grey-size-check "native fuzz" "the size check measures a grey call's image as one plane, not three"
edit gateway/gateway_call.cc 'buffer_storage_fits(call->rows, call->cols, depth)' 'buffer_storage_fits(call->rows, call->cols, call->colour_rows)'
fault limit-bytes "native fuzz" "an image of exactly 2^63 bytes handed to the host"
edit buffer/buffer.cc 'count <= INT64_MAX / element_size' 'count <= INT64_MAX / element_size + 1'
# Strips and threads.
fault strip-first-column "native fuzz" "a spot skips the first column of every strip after the one it starts in"
edit paint/strip_paint.cc 'f.col_lo > double(c0) ? f.col_lo : double(c0)' 'f.col_lo > double(c0) ? f.col_lo : double(c0 + 1)'
fault strip-merge "native fuzz" "a strip merges the narrow spots of one strip fewer before it than they reach"
edit paint/strip_plan.cc 'reach = std::max<int64_t>(reach, last - first);' 'reach = std::max<int64_t>(reach, last - first - 1);'
fault strip-last "native fuzz" "a spot whose last column opens a strip is not painted there"
edit paint/strip_plan.cc '*last = int32_t(uint32_t(hi) / uint32_t(width));' '*last = int32_t((int64_t(hi) - 1) / width);'
fault strip-rounding "native fuzz" "a spot's strips taken from a floating quotient, truncated: a hair below a whole number drops one"
edit paint/strip_plan.cc '*first = int32_t(uint32_t(lo) / uint32_t(width));' '*first = int32_t(lo * (1.0 / double(width)));'
edit paint/strip_plan.cc '*last = int32_t(uint32_t(hi) / uint32_t(width));' '*last = int32_t(hi * (1.0 / double(width)));'
fault merge-depth "native fuzz" "how far strips look back for narrow spots set by the last planning chunk to finish, not the farthest"
edit paint/strip_plan.cc 'while (seen < reach && !bins.reach.compare_exchange_weak(seen, reach)) {' 'bins.reach.store(reach); while (false) {'
fault wide-last-strip "native fuzz" "a wide spot is not painted in its last strip"
edit paint/strip_paint.cc '(b.wide_first[u] > s || wide[u].last < s)' '(b.wide_first[u] > s || wide[u].last <= s)'
fault last-strip "native fuzz" "the workers never paint the last of several strips"
edit paint/paint_strips.cc 'threads_chunks_start(&c.chunks[phase_paint], l.strips);' 'threads_chunks_start(&c.chunks[phase_paint], l.strips - (l.strips > 1));'
fault stream-last "native fuzz" "a worker's last strip is never streamed out of its scratch"
edit paint/strip_paint.cc 'if (p.layout.scratch) stream_some(p, *s, INT64_MAX);' ''
fault empty-strip-background "native fuzz" "a strip no spot reaches is left without its background"
edit paint/strip_paint.cc '            store_stream_fill(l.kind, job.image + l.plane * k + l.rows * c0, l.rows * nc,
                              background_of(job.background, k));' '            (void)k;'
fault sparse-background "native fuzz" "a strip painted in place over its background never gets the background"
edit paint/strip_paint.cc 'store_fill_lines(job.image + l.plane * k + l.rows * c0, l.rows * nc, background_of(job.background, k));' '(void)k;'
fault fill-lines-tail "native fuzz" "the whole-line fill leaves the last double of its run unwritten"
edit paint/store.cc 'size_t count = size_t(n);' 'size_t count = size_t(n - 1);'
fault huge-page-advice "native" "the huge-page hint gives the host's memory back instead (MADV_DONTNEED)"
edit paint/store.cc 'to - from, MADV_HUGEPAGE)' 'to - from, MADV_DONTNEED)'
fault ready-reset "native fuzz" "a worker's scratch keeps the previous strip's ready flags"
edit paint/strip_paint.cc 'std::memset(sc->ready, 0, size_t(nc));' ''
# Store kernels, their choice and the kinds tests force. A kernel's tail
# loses its last double by shortening the run once its widest stores are
# done.
fault store-sse2-fill-tail "native fuzz" "the SSE2 streaming fill leaves the odd last double of a run unwritten"
edit paint/store.cc 'for (; i + 2 <= n; i += 2) _mm_stream_pd(p + i, x);' 'for (; i + 2 <= n; i += 2) _mm_stream_pd(p + i, x); n -= i < n;'
fault store-avx-fill-tail "native fuzz" "the AVX streaming fill leaves the last double of its tail unwritten"
edit paint/store.cc 'for (; i + 4 <= n; i += 4) _mm256_stream_pd(p + i, x);' 'for (; i + 4 <= n; i += 4) _mm256_stream_pd(p + i, x); n -= i < n;'
fault store-sse2-copy-tail "native fuzz" "the SSE2 streaming copy leaves the odd last double of a run uncopied"
edit paint/store.cc 'for (; i + 2 <= n; i += 2) _mm_stream_pd(dst + i, _mm_loadu_pd(src + i));' \
                    'for (; i + 2 <= n; i += 2) _mm_stream_pd(dst + i, _mm_loadu_pd(src + i)); n -= i < n;'
fault store-avx-copy-tail "native fuzz" "the AVX streaming copy leaves the last double of its tail uncopied"
edit paint/store.cc 'for (; i + 4 <= n; i += 4) _mm256_stream_pd(dst + i, _mm256_loadu_pd(src + i));' \
                    'for (; i + 4 <= n; i += 4) _mm256_stream_pd(dst + i, _mm256_loadu_pd(src + i)); n -= i < n;'
fault store-words-tail "native fuzz" "the streaming word stores leave a record's last word unwritten"
edit paint/store.cc 'for (int64_t i = 0; i < n; ++i) _mm_stream_si64(' 'for (int64_t i = 0; i + 1 < n; ++i) _mm_stream_si64('
fault store-plain-fill-tail "native fuzz" "the fill through the cache leaves the odd last double of a run unwritten"
edit paint/store.cc 'for (; i + 2 <= n; i += 2) _mm_storeu_pd(p + i, x);' 'for (; i + 2 <= n; i += 2) _mm_storeu_pd(p + i, x); n -= i < n;'
fault dispatch-avx-without-avx "native fuzz" "the rule chooses the AVX kernels for a CPU with SSE2 alone"
edit paint/store.cc 'if (f.avx) return store_stream_avx;' 'if (f.avx || f.sse2) return store_stream_avx;'
fault dispatch-plain-only "native fuzz" "the rule returns plain stores where streaming ones are offered"
edit paint/store.cc 'if (f.avx) return store_stream_avx;' ''
edit paint/store.cc 'if (f.sse2) return store_stream_sse2;' ''
fault cpu-without-avx "native fuzz" "this CPU is said to lack AVX: the AVX kernels leave every test"
edit paint/store.cc 'static const store_features f = {1, cpu_has_avx(), cpu_has_avx512()};' 'static const store_features f = {1, 0, cpu_has_avx512()};'
fault cpu-without-avx512 "native fuzz" "this CPU is said to lack AVX-512: the masked stores leave every test"
edit paint/store.cc 'static const store_features f = {1, cpu_has_avx(), cpu_has_avx512()};' 'static const store_features f = {1, cpu_has_avx(), 0};'
fault forced-kind-ignored "native fuzz" "the painter ignores the store kind forced on it"
edit paint/strip_plan.cc 'l.kind = store_choose_forced(options.stores, options.plain_stores || l.cached);' \
                          'l.kind = store_choose(options.plain_stores || l.cached);'
fault forced-kind-override "native fuzz" "paint_image drops the forced options' store kind"
edit paint/paint_image.cc 'if (paint_forced_options.stores != 0) o.stores = paint_forced_options.stores;' ''
fault forced-scratch-ignored "native fuzz" "the painter ignores the in-place limit forced on it"
edit paint/strip_plan.cc '(options.cached_bytes > 0 ? options.cached_bytes : cached_image_bytes)' 'cached_image_bytes'
# The pool of worker threads and the thread count.
fault pool-no-wait "native fuzz" "threads_run returns without waiting for its workers' entries to end"
edit paint/threads.cc 'end_wait(&end);' ''
fault pool-no-reuse "native" "a call never takes parked workers: it starts its own, and the pool grows"
edit paint/threads.cc 'take_idle(count - 1); taken != 0;' 'take_idle(0); taken != 0;'
fault pool-fork-child "native python" "a forked child keeps its parent's pool: no fork handler"
edit paint/threads.cc 'if (pthread_atfork(nullptr, nullptr, pool_forget) != 0) return false;' '(void)pool_forget;'
fault pool-stop-busy "native" "threads_stop returns while a call still holds workers"
edit paint/threads.cc 'while (pool_live.load() != 0) {' 'while (pool_live.load() != 0 && pool_idle.load() != 0) {'
fault pool-signals "native" "workers started with the caller's signal mask"
edit paint/threads.cc 'pthread_sigmask(SIG_SETMASK, &blocked, &old);' 'pthread_sigmask(SIG_SETMASK, nullptr, &old);'
fault gateway-no-at-exit "native octave" "the gateway never gives the host its exit function: workers outlive the module"
edit gateway/gateway_call.cc '    mexAtExit(&stop_threads_before_unload);' '    (void)&stop_threads_before_unload;'
fault rule-threshold "native" "n^2 units of work pay for only n - 1 threads: the rule's thresholds one byte off"
edit paint/threads.cc 'std::sqrt(double(std::max<int64_t>(work, 0)) / double(threads_work_bytes))' \
                      'std::sqrt(double(std::max<int64_t>(work - 1, 0)) / double(threads_work_bytes))'
fault rule-linear "native" "the thread count linear in the work (n threads from n units), not its square root"
edit paint/threads.cc 'std::sqrt(double(std::max<int64_t>(work, 0)) / double(threads_work_bytes))' \
                      'double(std::max<int64_t>(work, 0)) / double(threads_work_bytes)'
fault rule-columns "native" "a spot's columns count nothing toward the work"
edit paint/threads.cc 'work += columns * double(threads_column_bytes) + area' 'work += area'
fault rule-sample "native" "the sampled spots' work not scaled to all the spots"
edit paint/threads.cc 'return int64_t(work / sample * n);' 'return int64_t(work);'
fault rule-call-site "native" "a call counts its image's bytes alone, not its spots' work"
edit paint/paint_strips.cc 'const int64_t work = image_bytes + threads_spots_work(job->spots, job->n, l.rows, l.cols, l.depth);' \
                           'const int64_t work = image_bytes;'
fault rule-parts "native" "the thread count not held to the parts a call is cut into"
edit paint/threads.cc 'std::min<int64_t>(std::min<int64_t>(threads, std::max<int64_t>(parts, 1)), threads_max)' \
                      'std::min<int64_t>(threads, threads_max)'
# Host-only code: the Python binding and the Octave package.
fault python-message "python" "the Python binding says \"should be numeric\" of complex numbers, not \"should be real\""
edit python/src/spot_paint_module.cc 'kind == '"'"'c'"'"' ? call_wanted_real' 'kind == '"'"'c'"'"' ? call_wanted_numeric'
fault python-order "python" "the Python result allocated in C order"
edit python/src/spot_paint_module.cc '0, fortran ? NPY_ARRAY_F_CONTIGUOUS : 0, nullptr));' '0, 0, nullptr));'
fault python-shared-colours "python" "paint_into reads colours that share memory with the image as it paints them"
edit python/src/spot_paint_module.cc 'if (a0 == a1 || b0 == b1 || a1 <= b0 || b1 <= a0) return 1;' 'return 1;'
fault python-misfit "python" "paint_into writes colours its dtype cannot hold, unchecked (the core then refuses the call)"
edit python/src/spot_paint_module.cc 'if (m.kind == paint_fits) return 1;' 'if (true) return 1;'
fault package-help "octave" "the installed package leaves its help files apart from the modules"
edit package/post_install.m '[ok, msg] = movefile (fullfile (desc.dir, file), fullfile (archdir, file));' \
                            'ok = true; msg = "";'
# Painting into views: outlines, labels, layouts, types, in place.
fault outline-interior "native octave python" "an outline's interior ignores the line after: its pixels on that side left unpainted"
edit paint/paint_view.cc 'a = std::max(a, std::max(before.lo, after.lo));' 'a = std::max(a, before.lo);'
edit paint/paint_view.cc 'b = std::min(b, std::min(before.hi, after.hi));' 'b = std::min(b, before.hi);'
fault outline-edge "native octave python" "outlines judged on the image's rows alone: a spot the top or bottom edge cuts is outlined along it"
edit paint/paint_view.cc 'spot_form_prepare_rows(spot, -1, w.run_length, &f);' 'spot_form_prepare(spot, w.run_length, &f);'
fault label-index "native octave python" "labels count spots from 0, not 1: the first spot is no label"
edit paint/paint_view.cc 'if (call.colours == nullptr) return double(b + 1);' 'if (call.colours == nullptr) return double(b);'
fault c-order-transpose "native python" "a C-ordered image's spots transposed in x and y but not in their moments"
edit paint/paint_view.cc 'out[3] = spot[5];' 'out[3] = spot[3];'
edit paint/paint_view.cc 'out[5] = spot[3];' 'out[5] = spot[5];'
fault integer-range "native python" "an integer image takes fractions: 0.5 accepted for uint8"
edit paint/paint_view.cc 'return v >= lo && v <= hi && v == std::floor(v);' 'return v >= lo && v <= hi;'
fault in-place-background "native python" "an image painted in place gets the default background where no spot paints"
edit paint/paint_view.cc 'if (call.fill == paint_fill_default) return paint_default_background(k);' \
                         'if (call.fill != paint_fill_given) return paint_default_background(k);'
edit paint/paint_view.cc 'if (call.fill != paint_fill_kept) {' 'if (true) {'
fault reversed-planes "native python" "a view with its planes reversed gets its background in plane order"
edit paint/paint_view.cc:2 'values[planes_reversed ? depth - 1 - k : k]' 'values[k]'
fault view-strip-lists "native python" "a spot listed in the first strip it reaches only: cut off at the strip's end"
edit paint/paint_view.cc 'for (int32_t s = reach[2 * b]; s <= reach[2 * b + 1]; ++s)' 'for (int32_t s = reach[2 * b]; s <= reach[2 * b]; ++s)'
fault view-list-unsorted "native python" "the threads' lists of a view's strips painted in index order, not sorted into paint order"
edit paint/paint_view.cc 'if (job.keys != nullptr) {' 'if (false) {'
fault view-list-ties "native" "the threads' lists of a view's strips sorted by key alone: among equal keys the lower index may end below"
edit paint/paint_view.cc 'return paints_before(key_order_code(keys[a]), a, key_order_code(keys[b]), b);' \
                         'return key_order_code(keys[a]) < key_order_code(keys[b]);'
fault view-list-walls "native" "a view's spots listed by the threads though a key is not a number: the walls it makes in the order are lost"
edit paint/paint_view.cc 'chunks > 1 && !lj.nan.load() &&' 'chunks > 1 &&'
fault view-strip-background "native python" "a strip's background filled over the strip before it too"
edit paint/paint_view.cc 'fill_view(lines_of(job, first, last - first + 1), job.background);' \
                         'fill_view(lines_of(job, first > 0 ? first - 1 : 0, last - first + 1 + (first > 0)), job.background);'

if [ "$mode" = list ]; then
    for id in "${fault_ids[@]}"; do printf '%-26s %-14s %s\n' "$id" "${fault_suites[$id]}" "${fault_text[$id]}"; done
    exit 0
fi
for id in "${selected[@]}"; do
    [ -n "${fault_suites[$id]}" ] || { echo "mutate: no fault $id (see --list)" >&2; exit 2; }
done
[ ${#selected[@]} -eq 0 ] && selected=("${fault_ids[@]}")

die()
{
    echo "mutate: $*" >&2
    exit 2
}

# Replaces, or with apply=0 only counts, the literal FROM in FILE; fails when
# it does not occur exactly COUNT times.
replace()
{
    local apply=$1 file=$2 count=$3 from=$4 to=$5
    FROM=$from TO=$to COUNT=$count APPLY=$apply perl -e '
        local $/;
        open my $in, "<", $ARGV[0] or exit 4;
        my $s = <$in>;
        close $in;
        my $n = () = $s =~ /\Q$ENV{FROM}\E/g;
        exit 3 if $n != $ENV{COUNT};
        if ($ENV{APPLY}) {
            $s =~ s/\Q$ENV{FROM}\E/$ENV{TO}/g;
            open my $out, ">", $ARGV[0] or exit 4;
            print $out $s;
            close $out;
        }' "$src/$file"
}

# Applies (or checks, with apply=0) every edit of fault $2; the files it
# touches are in fault_files.
edits_of()
{
    local apply=$1 id=$2 e status
    fault_files=()
    for e in "${!edit_fault[@]}"; do
        [ "${edit_fault[$e]}" = "$id" ] || continue
        replace "$apply" "${edit_file[$e]}" "${edit_count[$e]}" "${edit_from[$e]}" "${edit_to[$e]}"
        status=$?
        if [ $status -ne 0 ]; then
            echo "mutate: fault $id: the text below no longer occurs ${edit_count[$e]} time(s) in" \
                 "${edit_file[$e]}; the code has moved on, update the fault:" >&2
            echo "    ${edit_from[$e]}" >&2
            return 1
        fi
        fault_files+=("${edit_file[$e]}")
    done
}

src=$work/src
mkdir -p "$work" || die "cannot create $work"
rm -rf "$src"
git clone --quiet --no-hardlinks "$root" "$src" || die "cannot clone $root into $src"
commit=$(git -C "$src" log -1 --format='%h %<(60,trunc)%s' | sed 's/ *$//')

checked=0
for id in "${selected[@]}"; do
    edits_of 0 "$id" || checked=1
done
[ $checked -eq 0 ] || die "patterns out of date: nothing was built"
echo "mutate: every pattern of ${#selected[@]} fault(s) matches $commit"
[ "$mode" = check ] && exit 0

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
declare -A configured baseline_done
build_options()
{
    case $1 in
        native) echo "-DSPOT_PAINT_OCTAVE=OFF -DSPOT_PAINT_BENCH=OFF -DSPOT_PAINT_MATLAB=OFF" ;;
        octave | python) echo "-DSPOT_PAINT_BENCH=OFF -DSPOT_PAINT_MATLAB=OFF" ;;
        fuzz) echo "-DCMAKE_CXX_COMPILER=clang++ -DSPOT_PAINT_FUZZ=ON" ;;
    esac
}

# The build folder a suite runs in (octave and python share one).
build_dir()
{
    case $1 in
        python) echo "$work/octave" ;;
        *) echo "$work/$1" ;;
    esac
}

# Builds the folder of suite $1; log in $work/logs/$2-$1-build.log.
build()
{
    local dir log=$work/logs/$2-$1-build.log
    dir=$(build_dir "$1")
    if [ -z "${configured[$dir]}" ]; then
        local g=("${generator[@]}")
        [ -f "$dir/CMakeCache.txt" ] && g=()
        # shellcheck disable=SC2046
        cmake -S "$src" -B "$dir" "${g[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo $(build_options "$1") \
            >"$log" 2>&1 || return 1
        configured[$dir]=1
    fi
    cmake --build "$dir" -j "$jobs" >>"$log" 2>&1
}

# Runs suite $1 (log in $work/logs/$2-SUITE.log); sets caught (1 when the
# suite failed) and reason (its first failing test, or why the fuzz target
# trapped).
run_suite()
{
    local suite=$1 log=$work/logs/$2-$1.log dir
    dir=$(build_dir "$suite")
    caught=0
    reason=
    case $suite in
        native | octave | python)
            local filter=()
            [ "$suite" = octave ] && filter=(-R '^octave\.')
            [ "$suite" = python ] && filter=(-R '^python\.')
            (cd "$dir" && ctest -j "$jobs" --timeout 600 --output-on-failure "${filter[@]}") >"$log" 2>&1
            [ $? -eq 0 ] && return
            caught=1
            local first count
            first=$(sed -n '/The following tests FAILED:/{n;p;q}' "$log" |
                    sed -E 's/^[[:space:]]*[0-9]+ - //')
            count=$(sed -nE 's/.* ([0-9]+) tests failed out of ([0-9]+)$/\1 of \2 failed/p' "$log")
            reason="${first:-ctest failed} ${count:+($count)}"
            ;;
        fuzz)
            rm -rf "$dir/corpus" "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*
            "$src/tools/run-fuzz.sh" "$dir" "$fuzz_seconds" "$fuzz_jobs" >"$log" 2>&1
            [ $? -eq 0 ] && return
            caught=1
            reason=$(grep -h -m1 -A1 '^fuzz_spot_paint:' "$dir"/fuzz-logs/fuzz-*.log 2>/dev/null | head -2 |
                     sed 's/^fuzz_spot_paint: //' | paste -sd ' ' | cut -c1-110)
            [ -n "$reason" ] || reason=$(grep -h -m1 -E '^SUMMARY: |ERROR: libFuzzer' \
                                         "$dir"/fuzz-logs/fuzz-*.log 2>/dev/null | head -1 | cut -c1-110)
            reason=${reason:-run-fuzz.sh failed}
            ;;
    esac
}

# Builds and runs suite $1 on the tree without a fault, once; fails when
# that tree does not pass it (baseline_failed says why).
declare -A baseline_failed
baseline()
{
    [ -n "${baseline_failed[$1]}" ] && return 1
    [ -n "${baseline_done[$1]}" ] && return 0
    local start=$SECONDS
    if ! build "$1" baseline; then
        baseline_failed[$1]="the tree without a fault does not build (log: $work/logs/baseline-$1-build.log)"
    else
        run_suite "$1" baseline
        [ $caught -eq 0 ] || baseline_failed[$1]="the tree without a fault fails it: $reason"
    fi
    if [ -n "${baseline_failed[$1]}" ]; then
        echo "mutate: baseline $1: ${baseline_failed[$1]} (log: $work/logs/baseline-$1.log)"
        return 1
    fi
    baseline_done[$1]=1
    echo "mutate: baseline $1 passes ($((SECONDS - start)) s)"
}

rm -rf "$work/logs"
mkdir -p "$work/logs"
report=$work/report.txt
rows=()
survived=0
broken=0
unjudged=0
started=$SECONDS
echo "mutate: ${#selected[@]} fault(s) on $commit, $jobs jobs, logs in $work/logs"
for id in "${selected[@]}"; do
    caught_by=
    why=
    fault_start=
    unusable=
    fault_files=()
    for suite in ${fault_suites[$id]}; do
        if ! baseline "$suite"; then
            unusable="$unusable $suite"
            continue
        fi
        [ -n "$fault_start" ] || fault_start=$SECONDS
        edits_of 1 "$id" || die "fault $id no longer applies"
        if ! build "$suite" "$id"; then
            caught_by=BUILD-FAILED
            why="the fault does not build (log: $work/logs/$id-$suite-build.log)"
            break
        fi
        run_suite "$suite" "$id"
        git -C "$src" checkout --quiet -- "${fault_files[@]}"
        if [ $caught -eq 1 ]; then
            caught_by="${caught_by:+$caught_by,}$suite"
            if [ $every_suite -eq 1 ]; then why="${why:+$why; }$suite: $reason"; else why=$reason; fi
            [ $every_suite -eq 1 ] || break
        fi
    done
    [ ${#fault_files[@]} -eq 0 ] || git -C "$src" checkout --quiet -- "${fault_files[@]}"
    seconds=$((SECONDS - ${fault_start:-$SECONDS}))
    if [ "$caught_by" = BUILD-FAILED ]; then
        broken=$((broken + 1))
    elif [ -z "$caught_by" ] && [ -n "$unusable" ]; then
        caught_by=UNJUDGED
        why="the tree without a fault fails:$unusable"
        unjudged=$((unjudged + 1))
    elif [ -z "$caught_by" ]; then
        caught_by=SURVIVED
        why="no suite of: ${fault_suites[$id]}"
        survived=$((survived + 1))
    fi
    rows+=("$(printf '%-26s %-14s %5s  %s' "$id" "$caught_by" "$seconds" "$why")")
    echo "${rows[-1]}"
done

{
    echo
    echo "Planted faults on $commit ($((SECONDS - started)) s in all):"
    printf '%-26s %-14s %5s  %s\n' fault "caught by" "s" "first failing test / fuzz trap reason"
    printf '%s\n' "${rows[@]}"
    echo
    echo "$(( ${#selected[@]} - survived - broken - unjudged )) caught, $survived survived," \
         "$broken did not build, $unjudged unjudged"
    for suite in "${!baseline_failed[@]}"; do echo "baseline $suite: ${baseline_failed[$suite]}"; done
} | tee "$report"
[ $survived -eq 0 ] && [ $broken -eq 0 ] || exit 1
[ $unjudged -eq 0 ] || exit 2
