/*
 * Checks CSR and CSC matrices from construction through conversion, element access and products.
 * Expected index vectors are written out for small inputs, while random integer matrices are
 * compared with dense loops or with a second route to the same result. Integer elements make those
 * comparisons exact, and chosen float values expose the order in which terms are added. Several
 * cases separate zeros that are stored from zeros that are dropped, since construction and sparse
 * products may remove entries that conversions must keep. Error cases fix both the exception type
 * and, for most, its message.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

#include "test_support.hpp"
#include "velmora/sparse/sparse.hpp"

using namespace velmora;
using namespace test_support;
using u64v = std::vector<uint64_t>;

namespace {

// Adding 1 to this wraps to 0, which is what makes a pointer vector of extent + 1 entries
// impossible.
constexpr uint64_t u64_max = std::numeric_limits<uint64_t>::max();

template <class T>
Array<T> dense(std::vector<std::vector<T>> rows) {
    // The width comes from the first row, so there must be at least one row and no later row may
    // be longer.
    Array<T> a({rows.size(), rows[0].size()});
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < rows[i].size(); ++j) a.at(i, j) = rows[i][j];
    return a;
}

template <class M>
void check_invariants(const M& m, const u64v& ptr, const u64v& ind, uint64_t n_minor) {
    // REQUIRE ends the test at the first failure, which matters because the loops below use these
    // vectors as indices. Passing the pointer and index vectors separately lets CSR and CSC share
    // the check; n_minor is the column count for CSR and the row count for CSC.
    REQUIRE(ptr.front() == 0);
    REQUIRE(ptr.back() == m.nnz());
    REQUIRE(ind.size() == m.nnz());
    for (size_t s = 0; s + 1 < ptr.size(); ++s) {
        REQUIRE(ptr[s] <= ptr[s + 1]);
        for (uint64_t k = ptr[s]; k < ptr[s + 1]; ++k) {
            REQUIRE(ind[k] < n_minor);
            // Strictly rising indices rule out duplicates as well as disorder. The first entry of
            // a segment is left out, because the entry before it belongs to the previous row or
            // column.
            if (k > ptr[s]) REQUIRE(ind[k - 1] < ind[k]);
        }
    }
}

// Random integer matrix with roughly `density` of its elements non-zero.
Array<int64_t> random_dense(size_t rows, size_t cols, double density, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_int_distribution<int64_t> val(-5, 5);
    Array<int64_t> a({rows, cols});
    // One value in eleven drawn from -5 to 5 is 0, so the share of non-zeros is about 10/11 of
    // density. The generator is passed by reference, so successive matrices continue one random
    // sequence and differ.
    for (size_t k = 0; k < a.size(); ++k)
        if (u(rng) < density) a.flat(k) = val(rng);
    return a;
}

// The sums start from the zeros of a new Array. With factors of at most 5 in magnitude, an inner
// size of 40 gives at most 1000, so nothing overflows.
Array<int64_t> dense_product(const Array<int64_t>& a, const Array<int64_t>& b) {
    const size_t n = a.shape()[0], inner = a.shape()[1], m = b.shape()[1];
    Array<int64_t> c({n, m});
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < inner; ++k)
            for (size_t j = 0; j < m; ++j) c.at(i, j) += a.at(i, k) * b.at(k, j);
    return c;
}

} // namespace

TEST_CASE("from_coo sums duplicates and applies the explicit-zero rules") {
    struct Case {
        const char* name;
        u64v r, c;
        std::vector<double> v;
        bool drop_zeros;
        u64v row_ptr, col_ind;
        std::vector<double> values;
    };
    // The zero rule applies to the finished sum, not to single triplets: 2, -2, 3 at one place
    // passes through 0 and is stored as 3. In the unordered case, row 0 collects columns 2 and 5
    // with values 2 and 4, and row 1 collects columns 0 and 4 with values 3 and 1.
    const Case cases[] = {
        {"duplicates summed", {0, 0}, {1, 1}, {2, 3}, true, {0, 1, 1}, {1}, {5}},
        {"cancelled pair dropped", {0, 0}, {1, 1}, {2, -2}, true, {0, 0, 0}, {}, {}},
        {"cancelled pair kept", {0, 0}, {1, 1}, {2, -2}, false, {0, 1, 1}, {1}, {0}},
        {"later duplicate starts afresh", {1, 1, 1}, {5, 5, 5}, {2, -2, 3}, true, {0, 0, 1}, {5}, {3}},
        {"single zero dropped", {0}, {0}, {0.0}, true, {0, 0, 0}, {}, {}},
        {"negative zero dropped", {0}, {0}, {-0.0}, true, {0, 0, 0}, {}, {}},
        {"single zero kept", {0}, {0}, {0.0}, false, {0, 1, 1}, {0}, {0}},
        {"zero before a duplicate", {0, 1, 1}, {3, 3, 3}, {1, 0, 5}, true, {0, 1, 2}, {3, 3}, {1, 5}},
        {"unordered input", {1, 0, 1, 0}, {4, 2, 0, 5}, {1, 2, 3, 4}, true, {0, 2, 4}, {2, 5, 0, 4}, {2, 4, 3, 1}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        // The shape is 2 x 6 for all cases, so each expected row_ptr has three entries, even where
        // no element is stored.
        auto m = CsrMatrix<double>::from_coo(2, 6, c.r, c.c, c.v, c.drop_zeros);
        CHECK(m.row_ptr == c.row_ptr);
        CHECK(m.col_ind == c.col_ind);
        CHECK(m.values == c.values);
    }
}

TEST_CASE("from_coo keeps NaN and wraps integer sums") {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto m = CsrMatrix<double>::from_coo(1, 1, {0, 0}, {0, 0}, {nan, 1.0}, true);
    REQUIRE(m.nnz() == 1);
    // NaN + 1 is NaN, and NaN does not compare equal to zero, so dropping zeros leaves it stored.
    CHECK(std::isnan(m.values[0]));

    const int32_t big = std::numeric_limits<int32_t>::max();
    auto w = CsrMatrix<int32_t>::from_coo(1, 1, {0, 0}, {0, 0}, {big, 1}, true);
    // 2147483647 + 1 wraps to the smallest int32_t, which is not zero and therefore stays.
    CHECK(w.values == std::vector<int32_t>{std::numeric_limits<int32_t>::min()});
}

TEST_CASE("duplicates are summed in input order whatever the triplet order") {
    // 1e8f + 1 rounds back to 1e8f in single precision, so the order shows.
    auto cancel_first = CsrMatrix<float>::from_coo(2, 2, {0, 1, 0, 0}, {1, 0, 1, 1}, {1e8f, 7.f, -1e8f, 1.f}, true);
    // Place (0, 1) receives 1e8, -1e8 and 1 in that order, with a triplet for another row in
    // between. The first two cancel exactly and 1 is left.
    CHECK(cancel_first.row_ptr == u64v{0, 1, 2});
    CHECK(cancel_first.values == std::vector<float>{1.f, 7.f});
    auto one_lost = CsrMatrix<float>::from_coo(2, 2, {0, 0, 1, 0}, {1, 1, 0, 1}, {1e8f, 1.f, 7.f, -1e8f}, true);
    // Now the 1 is lost in 1e8 before -1e8 cancels it, so the sum is 0 and row 0 ends up empty.
    CHECK(one_lost.row_ptr == u64v{0, 0, 1});
    CHECK(one_lost.values == std::vector<float>{7.f});
}

TEST_CASE("from_coo builds CSC with the mirror layout") {
    auto m = CscMatrix<int64_t>::from_coo(3, 2, {2, 0, 1, 2}, {0, 1, 0, 0}, {1, 2, 3, 4}, true);
    // Column 0 holds row 1 with 3 and row 2 with 1 + 4 = 5; column 1 holds row 0 with 2. Rows rise
    // within a column although the triplets start with row 2.
    CHECK(m.col_ptr == u64v{0, 2, 3});
    CHECK(m.row_ind == u64v{1, 2, 0});
    CHECK(m.values == std::vector<int64_t>{3, 5, 2});
}

TEST_CASE("from_coo with no triplets and empty extents") {
    auto m = CsrMatrix<double>::from_coo(3, 4, {}, {}, {}, true);
    CHECK(m.nnz() == 0);
    CHECK(m.row_ptr == u64v{0, 0, 0, 0});
    auto empty = CscMatrix<float>::from_coo(0, 0, {}, {}, {}, true);
    // The pointer vector has one entry more than the extent, so a 0 x 0 matrix still holds a
    // single 0.
    CHECK(empty.col_ptr == u64v{0});
    // With no rows, even index 0 is out of bounds.
    CHECK_THROWS_WITH_AS(CsrMatrix<double>::from_coo(0, 3, {0}, {0}, {1.0}, true),
                         "CsrMatrix::from_coo index out of bounds", std::out_of_range);
}

TEST_CASE("from_coo validates its triplets") {
    CHECK_THROWS_WITH_AS(CsrMatrix<double>::from_coo(2, 2, {0, 1}, {0}, {1.0, 2.0}, true),
                         "COO triplets must have equal length", std::invalid_argument);
    CHECK_THROWS_WITH_AS(CscMatrix<double>::from_coo(2, 2, {0}, {0}, {1.0, 2.0}, true),
                         "COO triplets must have equal length", std::invalid_argument);
    CHECK_THROWS_WITH_AS(CsrMatrix<double>::from_coo(2, 2, {2}, {0}, {1.0}, true),
                         "CsrMatrix::from_coo index out of bounds", std::out_of_range);
    CHECK_THROWS_WITH_AS(CscMatrix<int32_t>::from_coo(2, 2, {0}, {2}, {1}, true),
                         "CscMatrix::from_coo index out of bounds", std::out_of_range);
}

TEST_CASE("extents whose pointer vector cannot exist are refused") {
    // rows + 1 or cols + 1 would wrap: either format must stay representable.
    CHECK_THROWS_WITH_AS(CsrMatrix<double>::from_coo(u64_max, 2, {0}, {0}, {1.0}, true),
                         "CsrMatrix::from_coo dimensions too large", std::length_error);
    // The row pointers would need just three entries here, yet the column count alone is enough
    // for refusal, because the column form could not be built.
    CHECK_THROWS_WITH_AS(CsrMatrix<double>::from_coo(2, u64_max, {0}, {0}, {1.0}, true),
                         "CsrMatrix::from_coo dimensions too large", std::length_error);
    // The refusal does not depend on there being any triplets.
    CHECK_THROWS_WITH_AS(CscMatrix<float>::from_coo(u64_max, 2, {}, {}, {}, true),
                         "CscMatrix::from_coo dimensions too large", std::length_error);
    CHECK_THROWS_WITH_AS(CsrMatrix<double>(u64_max, 1), "CsrMatrix dimensions too large", std::length_error);
    // Out-of-range triplets are still reported as such.
    CHECK_THROWS_AS(CsrMatrix<double>::from_coo(u64_max, 2, {0}, {5}, {1.0}, true), std::out_of_range);
}

TEST_CASE("merely huge extents fail as memory exhaustion") {
    // Adding 1 to 2^62 does not wrap, so the extent check lets it pass, but 8-byte pointers would
    // need more than 2^65 bytes, beyond any 64-bit address space.
    const uint64_t huge = uint64_t(1) << 62;
    CHECK_THROWS_AS(CsrMatrix<double>::from_coo(huge, 2, {0}, {0}, {1.0}, true), std::bad_alloc);
    CHECK_THROWS_AS(CscMatrix<double>(2, huge), std::bad_alloc);

    // A CSR matrix with a huge column count is fine until something sizes by columns.
    auto wide = CsrMatrix<double>::from_coo(2, huge, {0, 1}, {huge - 1, 0}, {1.0, 2.0}, true);
    CHECK(wide.at(0, huge - 1) == 1.0);
    // Transposing gives a CSC matrix whose columns are the old rows, so its pointer vector keeps
    // three entries and the huge extent costs nothing.
    CHECK(wide.transpose().rows == huge);
    // Conversion needs one pointer per column, and here that is 2^62 + 1 of them.
    CHECK_THROWS_AS(wide.to_csc(), std::bad_alloc);
    CHECK_THROWS_AS(wide.to_dense(), std::bad_alloc);
    CHECK_THROWS_AS(wide.transpose().to_dense(), std::bad_alloc);
    CHECK_THROWS_AS(wide.transpose().to_csr(), std::bad_alloc);
    // Both operands are small in storage, and so would the product be, with its two rows. The
    // failure comes from work sized by the product's column count.
    auto tall = CsrMatrix<double>::from_coo(2, 1, {0}, {0}, {1.0}, true);
    CHECK_THROWS_AS(tall.matmul(CsrMatrix<double>::from_coo(1, huge, {}, {}, {}, true)), std::bad_alloc);
}

TEST_CASE("from_dense keeps the non-zero elements") {
    auto a = dense<double>({{1, 0}, {0, 2}});
    auto csr = CsrMatrix<double>::from_dense(a);
    CHECK(csr.row_ptr == u64v{0, 1, 2});
    CHECK(csr.col_ind == u64v{0, 1});
    CHECK(csr.values == std::vector<double>{1, 2});
    auto csc = CscMatrix<double>::from_dense(a);
    CHECK(csc.col_ptr == u64v{0, 1, 2});
    CHECK(csc.row_ind == u64v{0, 1});

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Both zeros are skipped whatever their sign, while the NaN in row 1, column 0 is stored and
    // gives the only index.
    CHECK(CsrMatrix<double>::from_dense(dense<double>({{0, -0.0}, {nan, 0}})).col_ind == u64v{0});
    // A new Array is zero throughout, so nothing is stored and the two columns give three equal
    // pointers.
    CHECK(CscMatrix<float>::from_dense(Array<float>({3, 2})).col_ptr == u64v{0, 0, 0});

    CHECK_THROWS_WITH_AS(CsrMatrix<double>::from_dense(vec<double>({1, 2})), "from_dense requires 2-D",
                         std::invalid_argument);
    CHECK_THROWS_WITH_AS(CscMatrix<double>::from_dense(Array<double>({2, 2, 2})), "from_dense requires 2-D",
                         std::invalid_argument);
}

TEST_CASE("at reads stored elements and zero elsewhere") {
    auto a = CsrMatrix<int64_t>::from_dense(dense<int64_t>({{1, 0, 2}, {0, 0, 3}}));
    auto c = a.to_csc();
    CHECK(a.at(0, 2) == 2);
    CHECK(a.at(1, 0) == 0);
    // The arguments stay row first, then column, for CSC as well.
    CHECK(c.at(0, 2) == 2);
    CHECK(c.at(1, 1) == 0);
    CHECK_THROWS_WITH_AS(a.at(1, 3), "CsrMatrix::at OOB", std::out_of_range);
    // For the largest index, row + 1 would wrap to 0 and pass a check written that way, so the
    // index itself has to be compared.
    CHECK_THROWS_WITH_AS(a.at(u64_max, 0), "CsrMatrix::at OOB", std::out_of_range);
    CHECK_THROWS_WITH_AS(c.at(2, 0), "CscMatrix::at OOB", std::out_of_range);

    auto z = CsrMatrix<double>::from_coo(1, 2, {0}, {1}, {0.0}, false);
    // Conversion keeps a zero that was stored on purpose; dropping belongs to construction and
    // must not be repeated here.
    CHECK(z.to_csc().values == std::vector<double>{0.0});
    CHECK(z.transpose().to_csr().at(1, 0) == 0.0);
}

TEST_CASE("conversions and transpose") {
    auto a = CsrMatrix<int64_t>::from_dense(dense<int64_t>({{1, 0, 2}, {0, 0, 3}}));
    auto c = a.to_csc();
    // Column 1 holds nothing, so its two pointers are equal: column 0 spans 0 to 1, column 1 spans
    // 1 to 1 and column 2 spans 1 to 3.
    CHECK(c.col_ptr == u64v{0, 1, 1, 3});
    CHECK(c.row_ind == u64v{0, 0, 1});
    CHECK(c.values == std::vector<int64_t>{1, 2, 3});
    auto t = a.transpose();
    CHECK(t.rows == 3);
    CHECK(t.cols == 2);
    // Columns of the transpose are rows of a, so these pointers and the row indices below are
    // those of a unchanged.
    CHECK(t.col_ptr == u64v{0, 2, 3});
    CHECK(t.row_ind == u64v{0, 2, 2});
    CHECK(elements(t.to_dense()) == elements(a.to_dense().transpose()));
}

TEST_CASE("round trips give identical vectors") {
    std::mt19937_64 rng(7);
    // The matrix has 37 * 53 = 1961 places, so 40 triplets leave it sparse and 1500 make many
    // repeats. Zero triplets check that empty vectors survive the round trip.
    for (size_t count : {0, 40, 1500}) {
        // Random triplets with repeats and explicit zeros, kept as given.
        u64v r(count), c(count);
        std::vector<int64_t> v(count);
        for (size_t k = 0; k < count; ++k) {
            r[k] = rng() % 37;
            c[k] = rng() % 53;
            // About a third of the values are 0, and with drop_zeros false they have to come
            // through each conversion.
            v[k] = static_cast<int64_t>(rng() % 3);
        }
        auto a = CsrMatrix<int64_t>::from_coo(37, 53, r, c, v, false);
        check_invariants(a, a.row_ptr, a.col_ind, a.cols);
        auto back = a.to_csc().to_csr();
        // The vectors themselves are compared, not just the elements, since a lost stored zero
        // would not show in the dense form.
        CHECK(back.row_ptr == a.row_ptr);
        CHECK(back.col_ind == a.col_ind);
        CHECK(back.values == a.values);
        auto tt = a.transpose().transpose();
        CHECK(tt.row_ptr == a.row_ptr);
        CHECK(tt.col_ind == a.col_ind);
        CHECK(tt.values == a.values);
        auto csc = CscMatrix<int64_t>::from_coo(37, 53, r, c, v, false);
        auto conv = a.to_csc();
        check_invariants(conv, conv.col_ptr, conv.row_ind, conv.rows);
        // Converting from CSR must give the same vectors as building CSC from the triplets
        // directly, so duplicates have to be merged alike on both routes.
        CHECK(conv.col_ptr == csc.col_ptr);
        CHECK(conv.row_ind == csc.row_ind);
        CHECK(conv.values == csc.values);
        CHECK(elements(csc.to_dense()) == elements(a.to_dense()));
    }
}

TEST_CASE("to_dense of an empty extent is refused by the array") {
    CHECK(elements(CsrMatrix<int32_t>(2, 3).to_dense()) == std::vector<int32_t>(6, 0));
    // A sparse matrix may have no rows, but Array accepts no zero dimension, so the error comes
    // from building the result.
    CHECK_THROWS_WITH_AS(CsrMatrix<double>(0, 3).to_dense(), "Array: dimension cannot be 0", std::invalid_argument);
}

TEST_CASE("matvec") {
    auto a = CsrMatrix<double>::from_dense(dense<double>({{1, 0}, {0, 2}}));
    CHECK(elements(a.matvec(vec<double>({3, 4}))) == std::vector<double>{3, 8});
    CHECK_THROWS_WITH_AS(a.matvec(vec<double>({1, 2, 3})), "CsrMatrix::matvec: x must have length cols",
                         std::invalid_argument);
    // A 2 x 1 array has the right number of elements but the wrong rank, and x has to be
    // one-dimensional.
    CHECK_THROWS_WITH_AS(a.matvec(Array<double>({2, 1})), "CsrMatrix::matvec: x must have length cols",
                         std::invalid_argument);

    // Summed in storage order in single precision: 1e8 + 1 is lost, leaving 0.
    auto f = CsrMatrix<float>::from_dense(dense<float>({{1e8f, 1.f, -1e8f}}));
    CHECK(elements(f.matvec(vec<float>({1, 1, 1}))) == std::vector<float>{0.f});

    auto w = CsrMatrix<int64_t>::from_dense(dense<int64_t>({{std::numeric_limits<int64_t>::max(), 1}}));
    CHECK(elements(w.matvec(vec<int64_t>({1, 1}))) == std::vector<int64_t>{std::numeric_limits<int64_t>::min()});
}

namespace {

// CSC @ x against the documented route, the CSR conversion's row sums.
template <class T>
void check_csc_matvec(size_t rows, size_t cols, size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    // Both extents must be at least 1, because rows - 1 would otherwise wrap to the largest index.
    std::uniform_int_distribution<uint64_t> r(0, rows - 1), c(0, cols - 1);
    std::uniform_real_distribution<double> v(-1e9, 1e9);
    u64v ri, ci;
    std::vector<T> vals;
    for (size_t k = 0; k < n; ++k) {
        ri.push_back(r(rng));
        ci.push_back(c(rng));
        vals.push_back(static_cast<T>(v(rng)));
    }
    Array<T> x({cols});
    for (size_t j = 0; j < cols; ++j) x.data()[j] = static_cast<T>(v(rng));
    if constexpr (!std::is_integral_v<T>) {
        // Special values are spread at fixed steps: triplet 0 is infinity, 13 is -0.0, 26 infinity
        // again, and x gets NaN and -0.0 in the same way every 11 places. They show whether any
        // term is skipped, since infinity times zero is NaN and negative zeros affect the sign of
        // a zero sum.
        for (size_t k = 0; k < n; k += 13) vals[k] = (k / 13) % 2 ? T(-0.0) : std::numeric_limits<T>::infinity();
        for (size_t j = 0; j < cols; j += 11) x.data()[j] = (j / 11) % 2 ? T(-0.0) : std::numeric_limits<T>::quiet_NaN();
    }
    // Zeros are kept, so that the stored -0.0 entries take part in the sums.
    const auto A = CscMatrix<T>::from_coo(rows, cols, ri, ci, vals, false);
    const Array<T> got = A.matvec(x), want = A.to_csr().matvec(x);
    // Bits equal, except that which NaN a sum of two NaNs returns depends on how
    // the compiler orders the operands of a commutative addition.
    bool same = true;
    for (size_t i = 0; i < rows; ++i) {
        // The rows are folded into one flag, so a matrix of 5001 rows makes one check instead of
        // thousands.
        const T a = got.data()[i], b = want.data()[i];
        if constexpr (std::is_integral_v<T>) same = same && a == b;
        else same = same && (same_bits(a, b) || (std::isnan(a) && std::isnan(b)));
    }
    CHECK(same);
}

} // namespace

TEST_CASE("CSC times a vector gives the bits of the CSR route") {
    check_csc_matvec<double>(300, 200, 4000, 1);
    check_csc_matvec<double>(5001, 3000, 300000, 7);  // rows banded between threads
    check_csc_matvec<float>(3, 200000, 300000, 8);     // fewer rows than a band each
    check_csc_matvec<float>(50, 700, 3000, 2);
    check_csc_matvec<int64_t>(40, 40, 900, 3);  // wrapping sums
    // All nine columns add into the same single row, and 30 triplets on nine places force repeats.
    check_csc_matvec<int32_t>(1, 9, 30, 4);
    const auto empty = CscMatrix<double>::from_coo(3, 2, {}, {}, {}, true);
    // Rows that receive nothing must come out as +0, bit for bit.
    CHECK(same_bits(empty.matvec(vec<double>({1, 2})), vec<double>({0, 0, 0})));
    // The message names CsrMatrix even though the call is on a CSC matrix, so callers see one
    // wording on both routes.
    CHECK(message_of([&] { empty.matvec(vec<double>({1, 2, 3})); }) == "CsrMatrix::matvec: x must have length cols");
}

TEST_CASE("sparse products match the dense product") {
    std::mt19937_64 rng(11);
    struct Shape {
        size_t n, inner, m;
        double a_density, b_density;
    };
    // Rows touching a handful of columns of a very wide result are put in order
    // differently from fuller rows; both must agree with the dense product.
    for (Shape s : {Shape{20, 30, 40, 0.3, 0.3}, Shape{30, 40, 2000, 0.01, 0.01}, Shape{5, 3, 500, 0.9, 0.9},
                    Shape{1, 1, 1, 1.0, 1.0}, Shape{6, 8, size_t(1) << 18, 0.4, 3e-6}}) {
        auto da = random_dense(s.n, s.inner, s.a_density, rng);
        // In the last shape b has 8 * 2^18 = 2097152 places and a density of 3e-6, which leaves
        // about six elements.
        auto db = random_dense(s.inner, s.m, s.b_density, rng);
        auto a = CsrMatrix<int64_t>::from_dense(da);
        auto b = CsrMatrix<int64_t>::from_dense(db);
        auto c = a.matmul(b);
        CHECK(c.rows == s.n);
        CHECK(c.cols == s.m);
        check_invariants(c, c.row_ptr, c.col_ind, c.cols);
        // Factors of both signs can cancel within a sum, and the sparse product must not store
        // such zeros.
        for (int64_t v : c.values) CHECK(v != 0);
        auto expected = elements(dense_product(da, db));
        CHECK(elements(c.to_dense()) == expected);
        CHECK(elements(a.matmul(db)) == expected);
        // rmatmul puts its argument on the left, so b.rmatmul(da) is da times b and has to equal
        // the other two products.
        CHECK(elements(b.rmatmul(da)) == expected);
    }
}

TEST_CASE("sparse product edge cases") {
    auto row = CsrMatrix<double>::from_dense(dense<double>({{1, 1}}));
    auto cancelling = row.matmul(CsrMatrix<double>::from_dense(dense<double>({{1}, {-1}})));
    // The only element is 1 * 1 + 1 * -1 = 0; it is dropped, but its row still has a pointer.
    CHECK(cancelling.nnz() == 0);
    CHECK(cancelling.row_ptr == u64v{0, 0});

    auto a = CsrMatrix<double>::from_dense(dense<double>({{1, 0}, {0, 2}}));
    CHECK_THROWS_WITH_AS(a.matmul(CsrMatrix<double>(3, 2)), "CsrMatrix::matmul: inner dims mismatch",
                         std::invalid_argument);
    CHECK_THROWS_WITH_AS(a.matmul(Array<double>({3, 2})), "CsrMatrix::matmul: inner dims mismatch",
                         std::invalid_argument);
    // The argument is the left factor here, so its 3 columns are set against the 2 rows of a, and
    // the message is that of matmul.
    CHECK_THROWS_WITH_AS(a.rmatmul(Array<double>({2, 3})), "CsrMatrix::matmul: inner dims mismatch",
                         std::invalid_argument);

    // Each element is accumulated in ascending inner index: (1e8 + 1) - 1e8 is 0 in
    // single precision, so nothing is stored.
    auto order = CsrMatrix<float>::from_dense(dense<float>({{1e8f, 1.f, -1e8f}}));
    CHECK(order.matmul(CsrMatrix<float>::from_dense(dense<float>({{1}, {1}, {1}}))).nnz() == 0);

    auto m = CsrMatrix<int64_t>::from_dense(dense<int64_t>({{1, 2}, {3, 4}}));
    // The row (1, 2) from the left gives 1 * 1 + 2 * 3 = 7 and 1 * 2 + 2 * 4 = 10.
    CHECK(elements(m.rmatmul(dense<int64_t>({{1, 2}}))) == std::vector<int64_t>{7, 10});

    // A dense zero never takes part, so 0 x inf adds nothing; a dense NaN spreads.
    const double inf = std::numeric_limits<double>::infinity();
    auto withinf = CsrMatrix<double>::from_dense(dense<double>({{inf, 1}}));
    // Multiplying infinity by 0 would give NaN; with the zero skipped, 1 * 2 = 2 remains.
    CHECK(elements(withinf.matmul(dense<double>({{0}, {2}}))) == std::vector<double>{2});
    auto nan_out = a.matmul(dense<double>({{std::nan(""), 0}, {0, 1}}));
    CHECK(std::isnan(nan_out.at(0, 0)));
    // The NaN sits in row 0 of the right factor, and row 1 of a stores nothing in column 0, so
    // this element stays 2 * 1.
    CHECK(nan_out.at(1, 1) == 2);

    const int32_t big = std::numeric_limits<int32_t>::max();
    auto w = CsrMatrix<int32_t>::from_dense(dense<int32_t>({{big, big}}));
    auto ones = CsrMatrix<int32_t>::from_dense(dense<int32_t>({{2}, {1}}));
    // The sum 2 * big + big is 6442450941, which modulo 2^32 is 2147483645. The expected value is
    // computed in unsigned arithmetic, because overflow in int32_t would be undefined in the test
    // itself.
    CHECK(w.matmul(ones).values == std::vector<int32_t>{static_cast<int32_t>(uint32_t(big) * 3u)});
}
