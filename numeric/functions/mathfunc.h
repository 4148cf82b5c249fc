// Special functions of one or two real arguments.
//
// The expression evaluator calls these for the built-in functions of the
// problem language (BESSJ, BESSY, BESSI, BESSK, ERFC, GAMMAF, EXPINT ...);
// the cube root serves the norm accumulators and the step controls, the
// direction angle the domain edges, and ln10 every base-10 logarithm.
// All functions are reentrant computations on doubles; domain errors are
// raised with UNCLE, other arguments outside a domain give what the
// formulas give (not-a-number or infinite values).
#pragma once

// The natural logarithm of 10, used for base-10 logarithms.
extern double ln10;

// Euler's constant as the series below use it.
inline constexpr double euler_gamma = 0.5772156649;

// a^(1/3) by Newton steps from a positive guess, on a scaled so that no
// step overflows; a guess of exactly 0 gives 0.
double cube_root(double a, double guess);

// ln Gamma(x) for x > 0 (Lanczos' series; no domain test).
double log_gamma(double x);
// Gamma(x) = exp(log_gamma(x)).
double Gamma(double x);
// P(a, x), the regularized lower incomplete gamma function.
double Gammap(double a, double x);
// Q(a, x) = 1 - P(a, x).
double Gammaq(double a, double x);
// Gamma(a, x) = Gamma(a) Q(a, x), the upper incomplete gamma function.
double Gammaq1(double a, double x);

// The complementary error function (rational approximation, error below 1.5e-7).
double Erfc(double x);
// erfc(x) / 2 with shortened coefficients.
double half_erfc(double x);

// Bessel functions of the first kind, orders 0 and 1.
double Bessj0(double x);
double Bessj1(double x);
// Bessel functions of the second kind, orders 0 and 1 (x > 0).
double Bessy0(double x);
double Bessy1(double x);
// Modified Bessel functions of the first kind, orders 0 and 1.
double Bessi0(double x);
double Bessi1(double x);
// Modified Bessel functions of the second kind, orders 0 and 1 (x > 0).
double Bessk0(double x);
double Bessk1(double x);

// J_n(x); 0 for n < 0.
double Bessj(int n, double x);
// Y_n(x); 0 for n < 0; minus infinity at x = 0.
double Bessy(int n, double x);
// I_n(x); 0 for n < 0.
double Bessi(int n, double x);
// K_n(x); 0 for n < 0; plus infinity at x = 0.
double Bessk(int n, double x);

// The exponential integral Ei(x) for x > 0.
double Ei(double x);
// The exponential integral E_n(x) for x >= 0 (x > 0 when n <= 1).
double Expint(unsigned short n, double x);

// Angle of the direction (x2 - x1, y2 - y1) in [0, 2 pi); 0 for no direction.
double dir_angle(double x1, double y1, double x2, double y2);
