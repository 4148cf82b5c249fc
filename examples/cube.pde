{ Poisson's equation in the unit cube with a manufactured solution.

  The exact solution is u = sin(pi x) sin(pi y) sin(pi z): the source
  3 pi^2 u and u = 0 on every face give it back.  The cube is the unit
  square extruded from z = 0 to z = 1.  Known answers:
    the value at the centre        u(0.5, 0.5, 0.5) = 1
    the integral over the cube     8/pi^3 = 0.258012275
    the L2 error                   falls with the mesh as h^(ORDER+1);
                                   with errlim = 1e-3 it is below 2e-3,
                                   and the centre value within 2e-3.
  Change ORDER to 1, 2 or 3 to compare the bases. }
TITLE 'Poisson in a cube'
SELECT
    order = 2
    errlim = 1e-3
COORDINATES
    cartesian3
VARIABLES
    u
DEFINITIONS
    exact = sin(pi*x)*sin(pi*y)*sin(pi*z)
EQUATIONS
    u: div(grad(u)) + 3*pi^2*exact = 0
EXTRUSION
    z = 0, 1
BOUNDARIES
    SURFACE 1 VALUE(u) = 0
    SURFACE 2 VALUE(u) = 0
    REGION 'cube'
        START(0, 0)
        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    CONTOUR(u) ON z = 0.5 EPS PNG(800, 2)
    CONTOUR(u) ON x = 0.5
    GRID(x, y, z) EPS
    SUMMARY('Poisson in a cube')
        REPORT(VAL(u, 0.5, 0.5, 0.5)) AS 'centre value'
        REPORT(INTEGRAL(u)) AS 'integral'
        REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'L2 error'
END
