{ A periodic problem: a wave across a channel whose two ends are joined.

  The field u = sin(2 pi x + 0.3) sin(pi y) + y repeats with period 1 in x.
  It solves div(grad u) + 5 pi^2 sin(2 pi x + 0.3) sin(pi y) = 0 with
  u = 0 on the bottom, u = 1 on the top, and the right end tied to the left
  by PERIODIC(x - 1).  Known answers:
    u(0.5, 0.5)     = 0.5 + sin(pi + 0.3)    = 0.204479793
    u(0.25, 0.5)    = 0.5 + sin(pi/2 + 0.3)  = 1.455336489
    u at the two ends agree: u(0, 0.3) = u(1, 0.3)
    the L2 error    below 1e-3 }
TITLE 'Periodic channel'
SELECT
    order = 2
    errlim = 1e-4
COORDINATES
    cartesian2
VARIABLES
    u
DEFINITIONS
    exact = sin(2*pi*x + 0.3)*sin(pi*y) + y
EQUATIONS
    u: div(grad(u)) + 5*pi^2*sin(2*pi*x + 0.3)*sin(pi*y) = 0
BOUNDARIES
    REGION 'channel'
        START(0, 0)
        VALUE(u) = 0  LINE TO (1, 0)
        PERIODIC(x - 1)  LINE TO (1, 1)
        VALUE(u) = 1  LINE TO (0, 1)
        NATURAL(u) = 0  LINE TO CLOSE
PLOTS
    CONTOUR(u) EPS PNG(800, 2)
    ELEVATION(u, exact) FROM (0, 0.5) TO (1, 0.5)
    SUMMARY('Periodic')
        REPORT(VAL(u, 0.5, 0.5)) AS 'u at the centre'
        REPORT(VAL(u, 0.25, 0.5)) AS 'u at a quarter'
        REPORT(VAL(u, 0, 0.3) - VAL(u, 1, 0.3)) AS 'end difference'
        REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'L2 error'
END
