/*
 * Tests the symmetric eigenvalue solvers: Jacobi rotations, reduction to tridiagonal form, the
 * tridiagonal solver itself, and eig, which picks a method by matrix order. The Jacobi results are
 * compared bit for bit with a plain reference loop written here, after its unsorted output has
 * been put in descending order. The tridiagonal results are judged by residual and orthogonality,
 * and by exact repeatability when threads share the work. The remaining cases cover scaling,
 * stopping rules, non-finite input and errors.
 */
#include "linalg_test.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "velmora/linalg/eig.hpp"
#include "velmora/linalg/tridiagonal_eig.hpp"

namespace {

// Classical Jacobi as stated: a full scan of the upper triangle before every
// rotation, and no other stopping rule than the tolerance (relative to the largest
// magnitude when that is below 1) and the rotation count.
struct PlainJacobi {
    // m starts as A and is rotated until its diagonal holds the eigenvalues; v collects the same
    // rotations, so column k of v belongs to m(k, k). Neither is sorted.
    Array<double> m, v;
    size_t rotations = 0;
};

PlainJacobi plain_jacobi(const Array<double>& A, size_t max_rotations, double tol) {
    const size_t n = A.shape()[0];
    double largest = 0.0;
    for (size_t i = 0; i < A.size(); ++i) largest = std::max(largest, std::fabs(A.data()[i]));
    // The tolerance only ever shrinks: with a largest entry of 1e-11 it is multiplied by 1e-11,
    // while entries of 1 or more leave it as given.
    if (largest < 1.0) tol *= largest;
    PlainJacobi r{A, identity(n)};
    Array<double>& M = r.m;
    Array<double>& V = r.v;
    for (; r.rotations < max_rotations; ++r.rotations) {
        double mu = 0.0;
        size_t p = 0, q = 1;
        for (size_t j = 0; j < n; ++j)
            for (size_t k = j + 1; k < n; ++k)
                if (std::fabs(M.at(j, k)) > mu) {
                    mu = std::fabs(M.at(j, k));
                    p = j;
                    q = k;
                }
        // Leaving on mu == 0 also keeps apq from being a zero divisor below, and ends a 1x1 matrix
        // before q = 1 is used as an index.
        if (tol > mu || mu == 0.0) break;  // a zero matrix scales the tolerance to 0
        const double app = M.at(p, p), aqq = M.at(q, q), apq = M.at(p, q);
        // For {{2, 1}, {1, 2}}: theta = 0, t = 1 and c = s = 1/sqrt(2), so e = 1 and the diagonal
        // becomes 1 - 1 + 1 = 1 and 1 + 1 + 1 = 3.
        const double theta = (aqq - app) / (apq + apq);
        // This is the smaller root of t^2 + 2*theta*t - 1 = 0, so the angle is at most 45 degrees.
        // Each branch adds two terms of the same sign, which avoids cancellation for large theta.
        const double t = theta >= 0 ? 1 / (theta + std::sqrt(theta * theta + 1))
                                    : -1 / (std::sqrt(theta * theta + 1) - theta);
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (size_t j = 0; j < n; ++j) {
            if (j == p || j == q) continue;
            const double x = M.at(j, p), y = M.at(j, q);
            // Both mirrored entries are written from the values in columns p and q. With
            // asymmetric input the old row entries are therefore dropped, and entries from the
            // lower triangle reach the upper one.
            M.at(j, p) = M.at(p, j) = c * x - s * y;
            M.at(j, q) = M.at(q, j) = s * x + c * y;
        }
        // The grouping of the products here and in the next two lines affects rounding, so an
        // algebraically equal rewrite can break the bitwise comparison.
        const double e = ((2 * c) * s) * apq;
        M.at(p, p) = app * (c * c) - e + aqq * (s * s);
        M.at(q, q) = (s * s) * app + e + (c * c) * aqq;
        // The pivot is zero in exact arithmetic; storing 0 keeps a rounding remainder from being
        // picked as a pivot again.
        M.at(p, q) = M.at(q, p) = 0;
        for (size_t j = 0; j < n; ++j) {
            const double x = V.at(j, p), y = V.at(j, q);
            V.at(j, p) = c * x - s * y;
            V.at(j, q) = s * x + c * y;
        }
    }
    return r;
}

// Same rotations, same order: every eigenvalue and eigenvector bit must agree.
bool matches_plain(const Array<double>& A) {
    const size_t n = A.shape()[0];
    // A spent budget makes eig_sym throw, and that exception leaves this function; the plain loop
    // just stops and returns what it has.
    const EigResult got = eig_sym(A, eig_rotation_budget(n), eig_tolerance);
    const PlainJacobi want = plain_jacobi(A, eig_rotation_budget(n), eig_tolerance);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    // Sorting positions instead of values lets the eigenvectors follow, and stability keeps equal
    // eigenvalues in diagonal order. For diag(1, 5) the order is {1, 0}, giving values 5, 1 and
    // swapped columns.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return want.m.at(a, a) > want.m.at(b, b); });
    bool same = true;
    for (size_t k = 0; k < n; ++k) {
        same = same && same_bits(got.values.data()[k], want.m.at(order[k], order[k]));
        for (size_t i = 0; i < n; ++i) same = same && same_bits(got.vectors.at(i, k), want.v.at(i, order[k]));
    }
    return same;
}

// Largest |(A V - V diag(w))_ik| and |(V^T V - I)_ij| of a tridiagonal decomposition.
struct TridiagonalCheck {
    double residual, orthogonality;
    bool ascending;
};

TridiagonalCheck check_tridiagonal(const std::vector<double>& d, const std::vector<double>& e) {
    const size_t n = d.size();
    // The solver works on copies because it replaces the diagonal with the eigenvalues, while the
    // original d and e are still needed for the residual. z is stored row by row, with eigenvector
    // k in column k.
    std::vector<double> w = d, off = e, z(n * n);
    tridiagonal_eig(w.data(), off.data(), z.data(), n);
    TridiagonalCheck c{0.0, 0.0, std::is_sorted(w.begin(), w.end())};
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < n; ++k) {
            // Row i of the tridiagonal matrix has at most three entries, e[i - 1], d[i] and e[i];
            // the first and last rows lack one neighbour.
            double tz = d[i] * z[i * n + k];
            if (i > 0) tz += e[i - 1] * z[(i - 1) * n + k];
            if (i + 1 < n) tz += e[i] * z[(i + 1) * n + k];
            c.residual = std::max(c.residual, std::fabs(tz - w[k] * z[i * n + k]));
        }
    for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b) {
            double s = 0.0;
            for (size_t i = 0; i < n; ++i) s += z[i * n + a] * z[i * n + b];
            c.orthogonality = std::max(c.orthogonality, std::fabs(s - (a == b ? 1.0 : 0.0)));
        }
    return c;
}

double residual(const Array<double>& A, const EigResult& e) {
    const size_t n = A.shape()[0];
    const Array<double> av = multiply(A, e.vectors);
    double r = 0.0;
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < n; ++k)
            r = std::max(r, std::fabs(av.at(i, k) - e.vectors.at(i, k) * e.values.data()[k]));
    return r;
}

} // namespace

TEST_CASE("eig: small worked cases") {
    const EigResult two = eig(mat<double>({{2, 1}, {1, 2}}));
    CHECK(two.values.data()[0] == doctest::Approx(3));
    CHECK(two.values.data()[1] == doctest::Approx(1));
    const double h = 1 / std::sqrt(2.0);
    // An eigenvector is fixed only up to its sign, so the checks use the magnitude and the
    // relation between components: equal for eigenvalue 3, opposite for eigenvalue 1.
    CHECK(std::fabs(two.vectors.at(0, 0)) == doctest::Approx(h));
    CHECK(two.vectors.at(1, 0) == doctest::Approx(two.vectors.at(0, 0)));
    CHECK(two.vectors.at(1, 1) == doctest::Approx(-two.vectors.at(0, 1)));

    const EigResult diag = eig(mat<double>({{1, 0}, {0, 5}}));
    CHECK(elements(diag.values) == std::vector<double>{5, 1});
    CHECK(elements(diag.vectors) == std::vector<double>{0, 1, 1, 0});

    const EigResult one = eig(mat<double>({{4}}));
    CHECK(elements(one.values) == std::vector<double>{4});
    CHECK(elements(one.vectors) == std::vector<double>{1});

    const EigResult single = eig(mat<float>({{2, 1}, {1, 2}}));
    CHECK(single.values.data()[0] == doctest::Approx(3));
    CHECK(single.vectors.shape() == std::vector<size_t>{2, 2});
}

TEST_CASE("eig: pivots follow the full scan exactly") {
    CHECK(matches_plain(random_symmetric(20, 1)));
    CHECK(matches_plain(random_symmetric(45, 2)));
    CHECK(matches_plain(random_matrix<double>(12, 12, 3)));  // asymmetric: both triangles matter
    // Small integers: many equal magnitudes, so the first-position rule decides,
    // also between entries that rotations have just made equal.
    std::mt19937 gen(5);
    int mismatches = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const size_t n = 3 + gen() % 6;
        Array<double> a({n, n});
        for (size_t i = 0; i < n; ++i) {
            // Even trials have a zero diagonal, which makes theta 0 in the first rotation; odd
            // ones draw it from 0, 1 and 2. Off-diagonal entries run from -2 to 2, so ties are
            // frequent.
            a.at(i, i) = (trial % 2) ? static_cast<double>(gen() % 3) : 0.0;
            for (size_t j = i + 1; j < n; ++j) a.at(i, j) = a.at(j, i) = static_cast<double>(int(gen() % 5) - 2);
        }
        mismatches += matches_plain(a) ? 0 : 1;
    }
    CHECK(mismatches == 0);
}

TEST_CASE("eig: random symmetric matrices converge") {
    for (size_t n : {20, 60}) {
        const Array<double> A = random_symmetric(n, 10 + static_cast<unsigned>(n));
        const EigResult e = eig(A);
        CHECK(residual(A, e) < 1e-9);
        const Array<double> vtv = multiply(e.vectors.transpose(), e.vectors);
        CHECK(max_abs_diff(vtv, identity(n)) < 1e-12);
        bool descending = true;
        for (size_t k = 1; k < n; ++k) descending = descending && e.values.data()[k - 1] >= e.values.data()[k];
        CHECK(descending);
    }
}

TEST_CASE("eig: large norms stop once the pivot no longer matters") {
    // Rounding keeps off-diagonal entries far above the absolute tolerance here.
    const size_t n = 30;
    Array<double> A = random_symmetric(n, 40);
    for (size_t i = 0; i < A.size(); ++i) A.data()[i] *= 1e12;
    const EigResult e = eig(A);
    // The bound grows with the entries: 1e12 * 1e-12 * 30 allows an absolute error of 30 on values
    // around 1e12.
    CHECK(residual(A, e) < 1e12 * 1e-12 * n);
}

TEST_CASE("eig: a pivot too small to move its diagonal entries ends the iteration") {
    const EigResult e = eig(mat<double>({{1e20, 1}, {1, 1e20}}));
    CHECK(elements(e.values) == std::vector<double>{1e20, 1e20});
    // Doubles near 1e20 are 16384 apart, so a pivot of 1 cannot change the diagonal. The identity
    // shows that no rotation took place; the plain loop has no such rule and would turn by 45
    // degrees.
    CHECK(elements(e.vectors) == std::vector<double>{1, 0, 0, 1});
}

TEST_CASE("eig: an exhausted rotation budget is reported") {
    const Array<double> A = random_symmetric(10, 50);
    // Order 10 has 45 entries above the diagonal, so three rotations cannot bring them all under
    // the tolerance.
    CHECK(message_of([&] { eig_sym(A, 3, eig_tolerance); }) == "eig: did not converge");
    CHECK_THROWS_AS(eig_sym(A, 3, eig_tolerance), std::runtime_error);
    CHECK(eig_rotation_budget(1) == 100);
    CHECK(eig_rotation_budget(10) == 5000);
    // With no off-diagonal work left, even a zero tolerance terminates.
    CHECK(elements(eig_sym(mat<double>({{7}}), 0, 0.0).values) == std::vector<double>{7});
}

TEST_CASE("eig: errors") {
    CHECK(message_of([] { eig(Array<double>({2, 3})); }) == "eig_sym requires square");
    CHECK(message_of([] { eig(Array<float>({4})); }) == "eig_sym requires 2-D");
    CHECK_THROWS_AS(eig(Array<double>({2, 3})), std::invalid_argument);
}

TEST_CASE("eig: the tolerance follows matrices smaller than 1") {
    // Every entry below the absolute tolerance: the pivot must still be rotated away.
    for (double c : {1e-11, 1e-100}) {
        Array<double> A = random_symmetric(5, 60);
        Array<double> B = A;
        for (size_t i = 0; i < B.size(); ++i) B.data()[i] *= c;
        const EigResult a = eig(A), b = eig(B);
        // The bound shrinks with c. Stopping without rotating would leave a residual about the
        // size of the off-diagonal entries, far above it.
        CHECK(residual(B, b) < 1e-9 * c);
        for (size_t k = 0; k < 5; ++k) CHECK(b.values.data()[k] == doctest::Approx(a.values.data()[k] * c).epsilon(1e-9));
    }
}

TEST_CASE("eig: non-finite entries are refused on both methods") {
    // eig uses Jacobi for order 4 and the tridiagonal method for order 30, so both paths must give
    // the same message.
    for (size_t n : {4, 30}) {
        for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
            Array<double> A = random_symmetric(n, 61);
            A.at(n - 1, 0) = A.at(0, n - 1) = bad;
            CHECK(message_of([&] { eig(A); }) == "eig: did not converge");
        }
    }
}

TEST_CASE("eig: the tridiagonal method agrees with Jacobi and keeps its form") {
    for (size_t n : {3, 17, 70, 130}) {
        const Array<double> A = random_symmetric(n, 70 + static_cast<unsigned>(n));
        const EigResult fast = eig_sym_tridiagonal(A);
        const EigResult slow = eig_sym(A, eig_rotation_budget(n), eig_tolerance);
        // Only eigenvalues are compared between the methods, since eigenvector signs may differ;
        // the vectors are checked through the residual and their orthogonality.
        CHECK(max_abs_diff(fast.values, slow.values) < 1e-9);
        CHECK(residual(A, fast) < 1e-13 * static_cast<double>(n));
        CHECK(max_abs_diff(multiply(fast.vectors.transpose(), fast.vectors), identity(n)) < 1e-14 * static_cast<double>(n));
        bool descending = true;
        for (size_t k = 1; k < n; ++k) descending = descending && fast.values.data()[k - 1] >= fast.values.data()[k];
        CHECK(descending);
    }
    CHECK(elements(eig_sym_tridiagonal(mat<double>({{4}})).values) == std::vector<double>{4});
    CHECK(message_of([] { eig_sym_tridiagonal(Array<double>({2, 3})); }) == "eig_sym requires square");
    CHECK(message_of([] { eig_sym_tridiagonal(Array<double>({4})); }) == "eig_sym requires 2-D");
}

TEST_CASE("eig: orders large enough to share their work give the same bits every time, even side by side") {
    // From these orders the reduction, the merges and the back-transformation are
    // shared between threads; who runs which piece varies from run to run.
    for (size_t n : {400, 517}) {
        CAPTURE(n);
        const Array<double> A = random_symmetric(n, 90 + static_cast<unsigned>(n));
        const EigResult first = eig_sym_tridiagonal(A);
        CHECK(residual(A, first) < 1e-13 * static_cast<double>(n));
        CHECK(max_abs_diff(multiply(first.vectors.transpose(), first.vectors), identity(n)) <
              1e-14 * static_cast<double>(n));
        // Two decompositions at once compete for the one worker.
        std::vector<EigResult> side;
        std::thread other([&] { side.push_back(eig_sym_tridiagonal(A)); });
        const EigResult here = eig_sym_tridiagonal(A);
        // The thread appends to side without a lock, so the join must come before this thread
        // touches the vector.
        other.join();
        side.push_back(here);
        for (const EigResult& r : side) {
            // Equality is exact here: a result that depended on which thread ran a piece would
            // pass a tolerance but fail this.
            CHECK(elements(r.values) == elements(first.values));
            CHECK(elements(r.vectors) == elements(first.vectors));
        }
    }
}

TEST_CASE("eig: eig switches method above order 16") {
    const Array<double> A = random_symmetric(16, 80), B = random_symmetric(17, 81);
    // The two methods round differently, so exactly equal eigenvectors reveal which one eig chose
    // on each side of the switch.
    CHECK(elements(eig(A).vectors) == elements(eig_sym(A, eig_rotation_budget(16), eig_tolerance).vectors));
    CHECK(elements(eig(B).vectors) == elements(eig_sym_tridiagonal(B).vectors));
}

TEST_CASE("tridiagonal_eig: hard tridiagonal matrices") {
    const double eps = std::numeric_limits<double>::epsilon();
    // Wilkinson's W+ (close pairs), glued copies of it (tiny couplings), a split
    // matrix, a constant one (heavy deflation) and a random one past several merges.
    auto wilkinson = [](size_t n) {
        std::vector<double> d(n);
        // For n = 5 this gives 2, 1, 0, 1, 2. Converting before subtracting matters, because i - n
        // / 2 in size_t would wrap around for small i.
        for (size_t i = 0; i < n; ++i) d[i] = std::fabs(static_cast<double>(i) - static_cast<double>(n / 2));
        return d;
    };
    std::vector<std::pair<std::vector<double>, std::vector<double>>> cases;
    cases.push_back({wilkinson(101), std::vector<double>(100, 1.0)});
    {
        std::vector<double> d, e;
        for (int copy = 0; copy < 4; ++copy) {
            const std::vector<double> w = wilkinson(41);
            d.insert(d.end(), w.begin(), w.end());
            e.insert(e.end(), 40, 1.0);
            // A weak coupling goes between copies but not after the last, so e ends with 4*40 + 3
            // = 163 entries for the 164 in d.
            if (copy < 3) e.push_back(1e-12);
        }
        cases.push_back({d, e});
    }
    {
        std::vector<double> e(59, 0.5);
        // A zero at e[k] cuts the matrix between rows k and k + 1, leaving independent blocks of
        // order 21, 21 and 18.
        e[20] = e[41] = 0.0;
        cases.push_back({std::vector<double>(60, 2.0), e});
    }
    cases.push_back({std::vector<double>(80, 1.0), std::vector<double>(79, 0.0)});
    {
        std::mt19937_64 gen(90);
        std::normal_distribution<double> nd;
        std::vector<double> d(300), e(299);
        for (double& x : d) x = nd(gen);
        for (double& x : e) x = nd(gen);
        cases.push_back({d, e});
    }
    for (const auto& [d, e] : cases) {
        // The largest absolute row sum sets the scale for the residual bound; for the first case
        // it is 50 + 1 = 51. Orthogonality needs no such factor because the eigenvectors have unit
        // length whatever the matrix.
        double norm = 0.0;
        for (size_t i = 0; i < d.size(); ++i)
            norm = std::max(norm, std::fabs(d[i]) + (i ? std::fabs(e[i - 1]) : 0.0) + (i < e.size() ? std::fabs(e[i]) : 0.0));
        const TridiagonalCheck c = check_tridiagonal(d, e);
        CHECK(c.ascending);
        CHECK(c.residual < 10 * d.size() * eps * norm);
        CHECK(c.orthogonality < 10 * d.size() * eps);
    }
    // Order 3 needs two couplings and nine elements for z. The NaN on the diagonal has to end in
    // the convergence error rather than in returned values.
    std::vector<double> d{1.0, std::nan(""), 2.0}, e{1.0, 1.0}, z(9);
    CHECK(message_of([&] { tridiagonal_eig(d.data(), e.data(), z.data(), 3); }) == "eig: did not converge");
}
