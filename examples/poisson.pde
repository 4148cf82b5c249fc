{ Poisson's equation on the unit square with a manufactured solution.

  The exact solution is u = sin(pi x) sin(pi y): the source 2 pi^2 sin(pi x)
  sin(pi y) and u = 0 on every side give it back.  Known answers:
    the value at the centre        u(0.5, 0.5) = 1
    the integral over the square   4/pi^2 = 0.405284735
    the L2 error                   falls with the mesh as h^(ORDER+1);
                                   with errlim = 1e-4 it is below 1e-3.
  Change ORDER to 1, 2 or 3 to compare the bases. }
TITLE 'Poisson on a square'
SELECT
    order = 2
    errlim = 1e-4
COORDINATES
    cartesian2
VARIABLES
    u
DEFINITIONS
    exact = sin(pi*x)*sin(pi*y)
EQUATIONS
    u: div(grad(u)) + 2*pi^2*exact = 0
BOUNDARIES
    REGION 'square'
        START(0, 0)
        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    CONTOUR(u) EPS PNG(800, 2)
    ELEVATION(u, exact) FROM (0, 0.5) TO (1, 0.5)
    SUMMARY('Poisson')
        REPORT(VAL(u, 0.5, 0.5)) AS 'centre value'
        REPORT(INTEGRAL(u)) AS 'integral'
        REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'L2 error'
END
