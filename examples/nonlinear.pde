{ Nonlinear diffusion: a conductivity that grows with the temperature.

  div((1 + u^2) grad u) = 0 across the unit square, u = 0 at x = 0 and
  u = 1 at x = 1, insulated top and bottom.  The Kirchhoff transform gives
  u + u^3/3 = 4x/3, whose real root is
  u = cbrt(2x + sqrt(4x^2 + 1)) - cbrt(sqrt(4x^2 + 1) - 2x).
  Newton's method converges quadratically from the start u = x.
  Known answers:
    u(0.5, 0.5)    = 0.596071638
    u(0.25, 0.5)   = 0.322185355
    the L2 error   below 1e-4 }
TITLE 'Nonlinear diffusion'
SELECT
    order = 2
    errlim = 1e-5
COORDINATES
    cartesian2
VARIABLES
    u
DEFINITIONS
    s = sqrt(4*x^2 + 1)
    exact = (2*x + s)^(1/3) - (s - 2*x)^(1/3)
INITIAL VALUES
    u = x
EQUATIONS
    u: div((1 + u^2)*grad(u)) = 0
BOUNDARIES
    REGION 'square'
        START(0, 0)
        NATURAL(u) = 0  LINE TO (1, 0)
        VALUE(u) = 1  LINE TO (1, 1)
        NATURAL(u) = 0  LINE TO (0, 1)
        VALUE(u) = 0  LINE TO CLOSE
PLOTS
    CONTOUR(u) EPS PNG(800, 2)
    ELEVATION(u, exact) FROM (0, 0.5) TO (1, 0.5)
    SUMMARY('Nonlinear')
        REPORT(VAL(u, 0.5, 0.5)) AS 'u at the centre'
        REPORT(VAL(u, 0.25, 0.5)) AS 'u at a quarter'
        REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'L2 error'
END
