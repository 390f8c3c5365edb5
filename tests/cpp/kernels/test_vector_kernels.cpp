/*
 * Compares the vector kernels of each instruction set the processor can run with plain scalar
 * definitions written out here or taken from the operation types. Tests fetch a table per
 * instruction set, run its kernels on random data and compare the results, mostly bit for bit. For
 * floating-point sums this pins down the order of additions and the rounding of each product, not
 * just the approximate value. Inputs and references are computed once, outside the loop over
 * instruction sets, wherever the reference does not depend on the table, so all sets face the same
 * data.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "test_support.hpp"
#include "velmora/kernels/vector_kernels.hpp"

using namespace velmora;
using namespace velmora::kernels;
using namespace test_support;

namespace {

// Every instruction set this processor can run, narrowest first.
std::vector<cpu::Isa> runnable_isas() {
    std::vector<cpu::Isa> out;
    // Relies on the enumerators being ordered from narrow to wide. Sets above the active one are
    // left out because their instructions might not run here.
    for (cpu::Isa isa : {cpu::Isa::Portable, cpu::Isa::Avx2, cpu::Isa::Avx512})
        if (isa <= cpu::active_isa()) out.push_back(isa);
    return out;
}

// Lengths around every vector width and unrolled step, and block edges.
const size_t lengths[] = {0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000};

// Random values with the awkward ones mixed in: NaN, infinities, signed zeros,
// subnormals and extremes.
template <class T>
std::vector<T> awkward(size_t n, std::mt19937_64& gen) {
    std::vector<T> v(n);
    std::uniform_int_distribution<int> pick(0, 9);
    for (size_t i = 0; i < n; ++i) {
        if constexpr (std::is_floating_point_v<T>) {
            using L = std::numeric_limits<T>;
            // Eight entries match the values 0 to 7 of k; the draws 8 and 9 always lead to an
            // ordinary number.
            const T special[] = {L::quiet_NaN(), L::infinity(), -L::infinity(), T(0), -T(0), L::denorm_min(),
                                 L::max(), T(1)};
            const int k = pick(gen);
            // A special value needs k below 8 and a second draw below 3, so about 24 elements in
            // 100 are special. The others are roughly uniform in -1 to 1, scaled by a power of two
            // from 2^-5 to 2^4.
            v[i] = k < 8 && pick(gen) < 3 ? special[k] : T(std::ldexp(double(int64_t(gen())) / 9.2e18, pick(gen) - 5));
        } else {
            // About one integer in five is an extreme of the type, split evenly between smallest
            // and largest, so that wrapping and comparisons at the limits are met often. The rest
            // take the low bits of a random 64-bit word.
            v[i] = pick(gen) < 2 ? (pick(gen) < 5 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max())
                                 : T(gen());
        }
    }
    return v;
}

template <class T>
const ReduceKernels<T>& kernels_of(const ReduceTable& t) {
    // The table holds one ReduceKernels per element type, and the type itself selects the entry.
    return std::get<ReduceKernels<T>>(t);
}

// Elements as the kernels store them: bool as one 0/1 byte (std::vector<bool>
// packs bits).
template <class X>
using Stored = std::conditional_t<std::is_same_v<X, bool>, unsigned char, X>;

// Every row's kernels on T: exact rows against their per-element definition,
// library functions against the portable table and element by element (an
// element's bits do not depend on the run it is part of).
template <class T>
void check_maps(const MapTable& table) {
    // Library functions have no exact definition to compare with, so the portable kernels serve as
    // their reference on every instruction set, including the portable one itself.
    const MapTable& portable = map_table(cpu::Isa::Portable);
    std::mt19937_64 gen(11);
    for (size_t n : lengths) {
        CAPTURE(n);
        // One element more than n keeps element 0 present when n is 0, and a scalar operand is
        // read from there.
        std::vector<Stored<T>> a(n + 1), b(n + 1);
        if constexpr (std::is_same_v<T, bool>) {
            for (size_t i = 0; i <= n; ++i) a[i] = gen() & 1, b[i] = gen() & 1;
        } else {
            a = awkward<T>(n + 1, gen), b = awkward<T>(n + 1, gen);
        }
        // Each operation arrives as an empty-handed value whose type is all that is used; the type
        // indexes the table and supplies the reference.
        for_each_op([&](auto row) {
            using Op = decltype(row);
            using R = op_result_t<Op, T>;
            const MapKernel* forms = table.map[op_index<Op>][map_type_index<T>];
            // A kernel is expected only where the operation applies to T and is not marked Scalar.
            // In all other places the table must hold a null pointer, which the check below
            // enforces in both directions.
            constexpr bool kernel = op_applies<Op, T> && op_impl<Op, T> != Impl::Scalar;
            CAPTURE(op_index<Op>);
            CHECK((forms[0] != nullptr) == kernel);
            if constexpr (kernel) {
                for (size_t form = 0; form < map_form_count; ++form) {
                    CAPTURE(form);
                    // A step of 0 makes the reference read element 0 over and over, which is how a
                    // scalar operand behaves; a step of 1 walks through the array.
                    const size_t sa = form == size_t(MapForm::ScalarArray) ? 0 : 1;
                    const size_t sb = form == size_t(MapForm::ArrayScalar) ? 0 : 1;
                    std::vector<Stored<R>> got(n), want(n);
                    forms[form](a.data(), b.data(), got.data(), n);
                    if constexpr (op_impl<Op, T> == Impl::Vector) {
                        for (size_t i = 0; i < n; ++i) want[i] = Op::apply(T(a[i * sa]), T(b[i * sb]));
                    } else {
                        // The portable kernel is called for one element at a time. With a run of
                        // length 1 the operand steps do not matter, so form 0 can serve as
                        // reference for all the forms.
                        const MapKernel one = portable.map[op_index<Op>][map_type_index<T>][0];
                        for (size_t i = 0; i < n; ++i) one(&a[i * sa], &b[i * sb], &want[i], 1);
                    }
                    CHECK(same_bits(got, want));
                }
            }
        });
        // Unary kernels are looked up by a floating-point type index, so integer and bool elements
        // skip this part.
        if constexpr (std::is_floating_point_v<T>) {
            for_each_unary([&](auto row) {
                using Op = decltype(row);
                const UnaryKernel kernel = table.unary[unary_index<Op>][unary_type_index<T>];
                CAPTURE(unary_index<Op>);
                CHECK((kernel != nullptr) == unary_in_kernels<Op, T>);
                if constexpr (unary_in_kernels<Op, T>) {
                    std::vector<T> got(n), want(n);
                    kernel(a.data(), got.data(), n);
                    // As with the binary operations, rows marked Vector have an exact definition,
                    // while the others are compared with single-element calls of the portable
                    // kernel.
                    if constexpr (Op::floats == Impl::Vector) {
                        for (size_t i = 0; i < n; ++i) want[i] = Op::apply(a[i]);
                    } else {
                        const UnaryKernel one = portable.unary[unary_index<Op>][unary_type_index<T>];
                        for (size_t i = 0; i < n; ++i) one(&a[i], &want[i], 1);
                    }
                    CHECK(same_bits(got, want));
                }
            });
        }
    }
}

} // namespace

TEST_CASE("every instruction set's element-wise kernels equal the per-element definition") {
    for (cpu::Isa isa : runnable_isas()) {
        CAPTURE(int(isa));
        const MapTable& table = map_table(isa);
        check_maps<float>(table);
        check_maps<double>(table);
        check_maps<int32_t>(table);
        check_maps<int64_t>(table);
        check_maps<bool>(table);

        std::mt19937_64 gen(3);
        for (size_t n : lengths) {
            const std::vector<double> d = awkward<double>(n, gen);
            const std::vector<float> f = awkward<float>(n, gen);
            std::vector<float> narrowed(n), want_f(n);
            std::vector<double> widened(n), want_d(n);
            table.narrow_f64(d.data(), narrowed.data(), n);
            table.widen_f32(f.data(), widened.data(), n);
            for (size_t i = 0; i < n; ++i) {
                // The language's own conversion is the reference. The inputs include values that
                // do not fit the narrower type, such as the smallest double subnormal, which
                // becomes zero as a float.
                want_f[i] = float(d[i]);
                want_d[i] = double(f[i]);
            }
            CHECK(same_bits(narrowed, want_f));
            CHECK(same_bits(widened, want_d));
        }
    }
}

TEST_CASE_TEMPLATE("every instruction set's block sums follow the one rule", T, float, double) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    // Past a few whole blocks the wider sets sum several blocks side by side.
    for (size_t n : {size_t(1), size_t(33), size_t(4095), size_t(4096), size_t(4097), size_t(3 * 4096 + 77),
                     size_t(4 * 4096), size_t(5 * 4096), size_t(9 * 4096 + 5)}) {
        CAPTURE(n);
        std::vector<T> a(n), b(n);
        for (size_t i = 0; i < n; ++i) {
            a[i] = T(std::ldexp(dist(gen), int(i % 40) - 20)); // wide exponents: order shows in the bits
            b[i] = T(dist(gen));
        }
        // Rounds up, so a partial last block gets its own sum. With blocks of 4096 elements, n =
        // 4097 gives 2 blocks and the second holds a single element.
        const size_t blocks = (n + sum_block_size - 1) / sum_block_size;
        std::vector<T> want(blocks), want_dot(blocks);
        for (size_t j = 0; j < blocks; ++j) {
            const size_t first = j * sum_block_size, len = std::min(sum_block_size, n - first);
            want[j] = block_rule_reference<T>(len, [&](size_t i) { return a[first + i]; });
            // The product is rounded to T before it enters the sum. A kernel that fused the
            // multiplication with the addition would skip that rounding and could differ in the
            // last bits.
            want_dot[j] = block_rule_reference<T>(len, [&](size_t i) { return T(a[first + i] * b[first + i]); });
        }
        for (cpu::Isa isa : runnable_isas()) {
            CAPTURE(int(isa));
            const ReduceKernels<T>& k = kernels_of<T>(reduce_table(isa));
            std::vector<T> got(blocks), got_dot(blocks);
            // The kernel writes one sum per block instead of a single total, so the output needs
            // room for all the blocks.
            k.block_sums(a.data(), n, got.data());
            k.dot_block_sums(a.data(), b.data(), n, got_dot.data());
            CHECK(same_bits(got, want));
            CHECK(same_bits(got_dot, want_dot));
        }
    }
}

TEST_CASE_TEMPLATE("every instruction set's column and deviation block sums follow the one rule", T, float, double) {
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    // Wider than the largest column count, 64, so consecutive rows are never adjacent and a kernel
    // that confused stride with width would read wrong elements.
    const size_t stride = 70;
    // The row count stops at sum_block_size because each column is summed as a single block.
    for (size_t rows : {size_t(1), size_t(5), size_t(16), size_t(33), size_t(1000), sum_block_size}) {
        for (size_t cols : {size_t(1), size_t(3), size_t(17), size_t(64)}) {
            CAPTURE(rows);
            CAPTURE(cols);
            std::vector<T> x(rows * stride), center(cols);
            for (size_t i = 0; i < x.size(); ++i) x[i] = T(std::ldexp(dist(gen), int(i % 40) - 20));
            for (T& c : center) c = T(dist(gen));
            // Each column is a block of its own: the rule's block sum of its terms.
            std::vector<T> want(cols), want_dev(cols), want_row_dev(1);
            for (size_t c = 0; c < cols; ++c) {
                want[c] = block_rule_reference<T>(rows, [&](size_t r) { return x[r * stride + c]; });
                want_dev[c] = block_rule_reference<T>(rows, [&](size_t r) {
                    // The difference is rounded first and its square after that, each as a
                    // separate step; the kernels must round at the same two places.
                    const T d = T(x[r * stride + c] - center[c]);
                    return T(d * d);
                });
            }
            // Here the first elements of x are taken as one contiguous run around a single centre,
            // whatever their row, to match deviation_block_sums.
            want_row_dev[0] = block_rule_reference<T>(rows, [&](size_t i) {
                const T d = T(x[i] - center[0]);
                return T(d * d);
            });
            for (cpu::Isa isa : runnable_isas()) {
                CAPTURE(int(isa));
                const ReduceKernels<T>& k = kernels_of<T>(reduce_table(isa));
                std::vector<T> got(cols), got_dev(cols), got_row_dev(1);
                // A null centre asks for plain column sums. The next call passes one centre per
                // column and gets sums of squared deviations instead.
                k.column_block_sums(x.data(), stride, rows, cols, nullptr, got.data());
                k.column_block_sums(x.data(), stride, rows, cols, center.data(), got_dev.data());
                k.deviation_block_sums(x.data(), rows, center[0], got_row_dev.data());
                CHECK(same_bits(got, want));
                CHECK(same_bits(got_dev, want_dev));
                CHECK(same_bits(got_row_dev, want_row_dev));
            }
        }
    }
}

TEST_CASE_TEMPLATE("every instruction set's scans and integer sums", T, float, double, int32_t, int64_t) {
    std::mt19937_64 gen(5);
    for (size_t n : lengths) {
        CAPTURE(n);
        const std::vector<T> x = awkward<T>(n, gen);
        // The scans continue from a given value. Starting at 1 means that an empty input returns
        // 1, and that data lying wholly on one side of it must leave one of the two results
        // unchanged.
        T start = T(1);
        T lo = start, hi = start;
        using U = std::conditional_t<std::is_integral_v<T>, std::make_unsigned<T>, std::type_identity<T>>::type;
        U total = 0;
        for (T v : x) {
            // A comparison with NaN is false, so NaN elements change neither bound and the kernels
            // have to pass over them too.
            if (v < lo) lo = v;
            if (hi < v) hi = v;
            // Integers are added as unsigned, where overflow wraps by definition. For int32_t,
            // 2147483647 + 1 becomes 2147483648 and converts back to -2147483648. The total is not
            // used for floating-point types.
            total = U(total + U(v));
        }
        for (cpu::Isa isa : runnable_isas()) {
            CAPTURE(int(isa));
            const ReduceKernels<T>* k = &kernels_of<T>(reduce_table(isa));
            // Equal values of either sign may come from any lane: compare values.
            CHECK(k->min_from(x.data(), n, start) == lo);
            CHECK(k->max_from(x.data(), n, start) == hi);
            if constexpr (std::is_integral_v<T>) CHECK(k->wrapping_sum(x.data(), n) == T(total));
        }
    }
}

TEST_CASE_TEMPLATE("every instruction set's row dots are the in-order sums of rounded products", T, float, double) {
    std::mt19937_64 gen(9);
    const size_t rows[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100};
    const size_t cols[] = {0, 1, 2, 3, 7, 8, 15, 16, 17, 33, 64, 65, 1000};
    for (size_t m : rows) {
        for (size_t d : cols) {
            CAPTURE(m);
            CAPTURE(d);
            const size_t lda = d + 3; // rows apart in memory, padding unread
            std::vector<T> a = awkward<T>(m * lda, gen), x = awkward<T>(d, gen);
            if (m > 2 && d > 1) {
                // The negated NaN differs from the one placed in x by its sign bit, so the result
                // shows which of the two was carried on. Row 2 and column 1 must exist, hence the
                // condition.
                a[2 * lda + 1] = -std::numeric_limits<T>::quiet_NaN(); // two NaNs meet in a product
                x[1] = std::numeric_limits<T>::quiet_NaN();
            }
            // Two NaNs: the sum keeps the one it became, a product the matrix element's.
            std::vector<T> want(m);
            for (size_t i = 0; i < m; ++i) {
                T s = T(0);
                // Once the sum is NaN the loop ends, since later terms must not replace that NaN.
                // With d = 0 the loop does not run and the result is 0.
                for (size_t k = 0; k < d && !std::isnan(s); ++k) {
                    const T e = a[i * lda + k];
                    // A NaN matrix element is added to itself instead of being multiplied, which
                    // keeps its own sign and payload. In a product of two NaNs the hardware's
                    // operand order would decide which one survives. Other products are rounded
                    // before the addition.
                    s = s + (std::isnan(e) ? e + e : T(e * x[k]));
                }
                want[i] = s;
            }
            for (cpu::Isa isa : runnable_isas()) {
                CAPTURE(int(isa));
                std::vector<T> got(m);
                kernels_of<T>(reduce_table(isa)).row_dots(a.data(), lda, x.data(), m, d, got.data());
                CHECK(same_bits(got, want));
            }
        }
    }
}

// The stated order of the symmetric rows, spelt out as plain loops.
template <class T>
void symmetric_rows_reference(const T* b, size_t ld, const T* v, T* y, size_t r0, size_t r1) {
    // Rows are taken four at a time. A lane set is 64 bytes, 16 floats or 8 doubles, and it has
    // that size for every instruction set, so narrower registers must reproduce the same partial
    // sums.
    constexpr size_t group = 4, lanes = 64 / sizeof(T);
    for (size_t i0 = r0; i0 < r1;) {
        // Fewer than four remaining rows are handled singly: 7 rows make one group of four and
        // three groups of one. The grouping changes the order of additions, so it belongs to the
        // definition.
        const size_t rows = r1 - i0 >= group ? group : 1;
        // Columns left of the group are rounded down to a multiple of the lane count. For floats
        // and i0 = 20 this is 16, and columns 16 to 19 take the one-by-one loop further down.
        const size_t whole = i0 / lanes * lanes; // columns summed in lanes
        std::vector<T> s(rows);
        for (size_t r = 0; r < rows; ++r) {
            const T* row = b + (i0 + r) * ld;
            std::vector<T> lane(lanes, T(0));
            for (size_t t = 0; t < whole; ++t) lane[t % lanes] += row[t] * v[t];
            // Folds the upper half onto the lower until one value is left: 16 lanes become 8, 4, 2
            // and 1. Adding the lanes from left to right would round differently.
            for (size_t h = lanes / 2; h > 0; h /= 2)
                for (size_t k = 0; k < h; ++k) lane[k] += lane[k + h];
            s[r] = lane[0];
        }
        // The mirrored half of the product: an element stored at row i, column t also acts as the
        // one at row t, column i. Each y[t] receives the contributions of the group's rows in
        // ascending order.
        for (size_t t = 0; t < whole; ++t)
            for (size_t r = 0; r < rows; ++r) y[t] += b[(i0 + r) * ld + t] * v[i0 + r];
        // The leftover columns join each row's sum after the lanes were folded, and every element
        // serves both its row and its mirrored column in the same step.
        for (size_t t = whole; t < i0; ++t)
            for (size_t r = 0; r < rows; ++r) {
                const T e = b[(i0 + r) * ld + t];
                s[r] += e * v[t];
                y[t] += e * v[i0 + r];
            }
        // The triangle inside the group, where rows and columns overlap. Off-diagonal elements
        // count twice, once for each side, and the diagonal element once, added to s[r] before the
        // whole sum goes into y[i].
        for (size_t r = 0; r < rows; ++r) {
            const size_t i = i0 + r;
            const T* row = b + i * ld;
            for (size_t c = i0; c < i; ++c) {
                s[r] += row[c] * v[c];
                y[c] += row[c] * v[i];
            }
            y[i] += s[r] + row[i] * v[i];
        }
        i0 += rows;
    }
}

TEST_CASE_TEMPLATE("every instruction set's symmetric rows follow the one order", T, float, double) {
    std::mt19937_64 gen(21);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    // The orders lie around the group of four and the lane counts of 8 and 16, so whole groups,
    // single rows and leftover columns all occur.
    const size_t orders[] = {1, 2, 3, 4, 5, 8, 9, 16, 17, 31, 33, 64, 70, 129};
    for (size_t m : orders) {
        const size_t ld = m + 5; // the upper triangle and the padding hold values the kernel must not read
        std::vector<T> b(m * ld), v(m), y0(m);
        for (auto& x : b) x = T(dist(gen));
        for (auto& x : v) x = T(dist(gen));
        for (auto& x : y0) x = T(dist(gen));
        // One read above the diagonal or in the padding would turn a result into NaN and fail the
        // comparison.
        for (size_t i = 0; i < m; ++i)
            for (size_t j = i + 1; j < ld; ++j) b[i * ld + j] = std::numeric_limits<T>::quiet_NaN();
        // All rows, a front part, a back part and an empty range. For m = 70 the back part starts
        // at row 23, a multiple of neither 4 nor 8, so groups begin where the range does and not
        // at fixed rows.
        const size_t ranges[][2] = {{0, m}, {0, m / 2}, {m / 3, m}, {m / 2, m / 2}};
        for (const auto& r : ranges) {
            CAPTURE(m);
            CAPTURE(r[0]);
            CAPTURE(r[1]);
            std::vector<T> want = y0;
            symmetric_rows_reference(b.data(), ld, v.data(), want.data(), r[0], r[1]);
            for (cpu::Isa isa : runnable_isas()) {
                CAPTURE(int(isa));
                // The kernel adds to what y holds, so each run starts from a fresh copy of y0; an
                // empty range has to leave that copy unchanged.
                std::vector<T> got = y0;
                kernels_of<T>(reduce_table(isa)).lower_symmetric_rows(b.data(), ld, v.data(), got.data(), r[0], r[1]);
                CHECK(same_bits(got, want));
            }
        }
    }
}
