// Exact planar predicates on doubles: orient2d and incircle return a value
// whose sign is the sign of the exact determinant of their inputs, so a
// triangulation built on them never meets a collinear or cocircular case
// decided two ways. Adaptive arithmetic after Shewchuk: a plain floating-point
// determinant with a bound on its rounding error answers almost every call;
// only a call inside that bound pays for arithmetic on expansions (sums of
// non-overlapping doubles, exact with round-to-nearest). Exact unless a
// product overflows or underflows: callers keep coordinates within about
// 2^±150 of 1.
#pragma once

#include <cfloat>
#include <cmath>

namespace lq {

namespace exact_detail {

// Error-free transformations assume each operation rounds once to a double.
static_assert(FLT_EVAL_METHOD == 0, "exact predicates need double operations rounded to double");

constexpr double kEps = 0x1p-53;  // relative rounding error of one operation
constexpr double kResultErrBound = (3.0 + 8.0 * kEps) * kEps;
constexpr double kCcwErrBoundA = (3.0 + 16.0 * kEps) * kEps;
constexpr double kCcwErrBoundB = (2.0 + 12.0 * kEps) * kEps;
constexpr double kCcwErrBoundC = (9.0 + 64.0 * kEps) * kEps * kEps;
constexpr double kIccErrBoundA = (10.0 + 96.0 * kEps) * kEps;

// a + b = x + y exactly, x the rounded sum.
inline void two_sum(double a, double b, double& x, double& y) {
    x = a + b;
    const double bv = x - a, av = x - bv;
    y = (a - av) + (b - bv);
}

// The same when |a| >= |b|.
inline void fast_two_sum(double a, double b, double& x, double& y) {
    x = a + b;
    y = b - (x - a);
}

// a - b = x + y exactly.
inline void two_diff(double a, double b, double& x, double& y) {
    x = a - b;
    const double bv = a - x, av = x + bv;
    y = (a - av) + (bv - b);
}

// The rounding error of x = fl(a - b).
inline double two_diff_tail(double a, double b, double x) {
    const double bv = a - x, av = x + bv;
    return (a - av) + (bv - b);
}

// a * b = x + y exactly. With a fused multiply-add the error comes out of
// one instruction; without one (where nothing can be fused either) Dekker's
// split into 26-bit halves gives it.
inline void two_product(double a, double b, double& x, double& y) {
    x = a * b;
#ifdef __FP_FAST_FMA
    y = std::fma(a, b, -x);
#else
    constexpr double kSplitter = 0x1p27 + 1.0;
    double c = kSplitter * a;
    const double ahi = c - (c - a), alo = a - ahi;
    c = kSplitter * b;
    const double bhi = c - (c - b), blo = b - bhi;
    y = alo * blo - (((x - ahi * bhi) - alo * bhi) - ahi * blo);
#endif
}

// (a1 + a0) - (b1 + b0) as the four-component expansion x[0..3].
inline void two_two_diff(double a1, double a0, double b1, double b0, double* x) {
    double i, j, k;
    two_diff(a0, b0, i, x[0]);
    two_sum(a1, i, j, k);
    two_diff(k, b1, i, x[1]);
    two_sum(j, i, x[3], x[2]);
}

// h = e + f. Expansions hold their components in order of increasing
// magnitude, none overlapping; zeros are dropped, but an expansion keeps at
// least one component. h must not alias e or f.
inline int expansion_sum(int elen, const double* e, int flen, const double* f, double* h) {
    int i = 0, j = 0, n = 0;
    auto next = [&]() { return (j >= flen || (i < elen && std::fabs(e[i]) < std::fabs(f[j]))) ? e[i++] : f[j++]; };
    double q = next();
    while (i < elen || j < flen) {
        double s, err;
        two_sum(q, next(), s, err);
        if (err != 0) h[n++] = err;
        q = s;
    }
    if (q != 0 || n == 0) h[n++] = q;
    return n;
}

// h = e * b.
inline int expansion_scale(int elen, const double* e, double b, double* h) {
    int n = 0;
    double q, err;
    two_product(e[0], b, q, err);
    if (err != 0) h[n++] = err;
    for (int i = 1; i < elen; ++i) {
        double p1, p0, s;
        two_product(e[i], b, p1, p0);
        two_sum(q, p0, s, err);
        if (err != 0) h[n++] = err;
        fast_two_sum(p1, s, q, err);
        if (err != 0) h[n++] = err;
    }
    if (q != 0 || n == 0) h[n++] = q;
    return n;
}

// h = e * f for f of one or two components; `tmp` holds 4 * elen doubles.
inline int expansion_mul(int elen, const double* e, int flen, const double* f, double* h, double* tmp) {
    if (flen == 1) return expansion_scale(elen, e, f[0], h);
    const int a = expansion_scale(elen, e, f[0], tmp);
    const int b = expansion_scale(elen, e, f[1], tmp + a);
    return expansion_sum(a, tmp, b, tmp + a, h);
}

inline int negate(int n, double* e) {
    for (int i = 0; i < n; ++i) e[i] = -e[i];
    return n;
}

// a - b exactly as an expansion of one or two components.
inline int exact_diff(double a, double b, double* h) {
    two_diff(a, b, h[1], h[0]);
    if (h[0] != 0) return 2;
    h[0] = h[1];
    return 1;
}

[[gnu::noinline]] inline double orient2d_adapt(double ax, double ay, double bx, double by, double cx, double cy,
                                               double detsum) {
    const double acx = ax - cx, bcx = bx - cx, acy = ay - cy, bcy = by - cy;
    double l1, l0, r1, r0, b[4];
    two_product(acx, bcy, l1, l0);
    two_product(acy, bcx, r1, r0);
    two_two_diff(l1, l0, r1, r0, b);
    double det = b[0] + b[1] + b[2] + b[3];
    double errbound = kCcwErrBoundB * detsum;
    if (det >= errbound || -det >= errbound) return det;

    const double acxt = two_diff_tail(ax, cx, acx), bcxt = two_diff_tail(bx, cx, bcx);
    const double acyt = two_diff_tail(ay, cy, acy), bcyt = two_diff_tail(by, cy, bcy);
    if (acxt == 0 && acyt == 0 && bcxt == 0 && bcyt == 0) return det;
    errbound = kCcwErrBoundC * detsum + kResultErrBound * std::fabs(det);
    det += (acx * bcyt + bcy * acxt) - (acy * bcxt + bcx * acyt);
    if (det >= errbound || -det >= errbound) return det;

    double u[4], c1[8], c2[12], d[16];
    two_product(acxt, bcy, l1, l0);
    two_product(acyt, bcx, r1, r0);
    two_two_diff(l1, l0, r1, r0, u);
    const int n1 = expansion_sum(4, b, 4, u, c1);
    two_product(acx, bcyt, l1, l0);
    two_product(acy, bcxt, r1, r0);
    two_two_diff(l1, l0, r1, r0, u);
    const int n2 = expansion_sum(n1, c1, 4, u, c2);
    two_product(acxt, bcyt, l1, l0);
    two_product(acyt, bcxt, r1, r0);
    two_two_diff(l1, l0, r1, r0, u);
    const int n3 = expansion_sum(n2, c2, 4, u, d);
    return d[n3 - 1];
}

// vx * wy - wx * vy over differences of one or two components (16 at most).
inline int minor2(int nvx, const double* vx, int nvy, const double* vy, int nwx, const double* wx, int nwy,
                  const double* wy, double* h) {
    double p[8], q[8], tmp[16];
    const int a = expansion_mul(nvx, vx, nwy, wy, p, tmp);
    const int b = negate(expansion_mul(nwx, wx, nvy, vy, q, tmp), q);
    return expansion_sum(a, p, b, q, h);
}

// (ux^2 + uy^2) * m, for m of 16 components at most (512 out).
inline int lifted(int nux, const double* ux, int nuy, const double* uy, int nm, const double* m, double* h) {
    double t1[64], t2[256], t3[256], tmp[256];
    const int a = expansion_mul(nm, m, nux, ux, t1, tmp);
    const int b = expansion_mul(a, t1, nux, ux, t2, tmp);
    const int c = expansion_mul(nm, m, nuy, uy, t1, tmp);
    const int d = expansion_mul(c, t1, nuy, uy, t3, tmp);
    return expansion_sum(b, t2, d, t3, h);
}

// The incircle determinant on expansions. When every coordinate difference
// is a double (the usual case: Sterbenz's lemma makes the difference of two
// values within a factor of two exact) each difference is one component and
// the expansions stay short.
[[gnu::noinline]] inline double incircle_exact(double ax, double ay, double bx, double by, double cx, double cy,
                                               double dx, double dy) {
    double adx[2], ady[2], bdx[2], bdy[2], cdx[2], cdy[2];
    const int nadx = exact_diff(ax, dx, adx), nady = exact_diff(ay, dy, ady);
    const int nbdx = exact_diff(bx, dx, bdx), nbdy = exact_diff(by, dy, bdy);
    const int ncdx = exact_diff(cx, dx, cdx), ncdy = exact_diff(cy, dy, cdy);
    double m[16], a[512], b[512], ab[1024], fin[1536];
    int nm = minor2(nbdx, bdx, nbdy, bdy, ncdx, cdx, ncdy, cdy, m);
    const int na = lifted(nadx, adx, nady, ady, nm, m, a);
    nm = minor2(ncdx, cdx, ncdy, cdy, nadx, adx, nady, ady, m);
    const int nb = lifted(nbdx, bdx, nbdy, bdy, nm, m, b);
    const int nab = expansion_sum(na, a, nb, b, ab);
    nm = minor2(nadx, adx, nady, ady, nbdx, bdx, nbdy, bdy, m);
    const int nc = lifted(ncdx, cdx, ncdy, cdy, nm, m, a);
    const int n = expansion_sum(nab, ab, nc, a, fin);
    return fin[n - 1];
}

}  // namespace exact_detail

// Positive when a, b, c turn counter-clockwise, negative when clockwise,
// zero when collinear: twice the signed area, exact in sign.
inline double orient2d(double ax, double ay, double bx, double by, double cx, double cy) {
    const double detleft = (ax - cx) * (by - cy), detright = (ay - cy) * (bx - cx);
    const double det = detleft - detright;
    double detsum;
    if (detleft > 0) {
        if (detright <= 0) return det;
        detsum = detleft + detright;
    } else if (detleft < 0) {
        if (detright >= 0) return det;
        detsum = -detleft - detright;
    } else {
        return det;
    }
    if (det >= exact_detail::kCcwErrBoundA * detsum || -det >= exact_detail::kCcwErrBoundA * detsum) return det;
    return exact_detail::orient2d_adapt(ax, ay, bx, by, cx, cy, detsum);
}

// For a, b, c counter-clockwise: positive when d lies strictly inside their
// circumcircle, negative outside, zero on it (the sign turns over for a
// clockwise a, b, c).
inline double incircle(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) {
    const double adx = ax - dx, bdx = bx - dx, cdx = cx - dx;
    const double ady = ay - dy, bdy = by - dy, cdy = cy - dy;
    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy, alift = adx * adx + ady * ady;
    const double cdxady = cdx * ady, adxcdy = adx * cdy, blift = bdx * bdx + bdy * bdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady, clift = cdx * cdx + cdy * cdy;
    const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                             (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
    const double errbound = exact_detail::kIccErrBoundA * permanent;
    if (det > errbound || -det > errbound) return det;
    return exact_detail::incircle_exact(ax, ay, bx, by, cx, cy, dx, dy);
}

}  // namespace lq
