{ The lowest Dirichlet eigenvalues of the unit cube.

  div(grad(u)) + lambda u = 0 in the unit cube with u = 0 on every face.
  The modes are sin(l pi x) sin(m pi y) sin(n pi z) with eigenvalues
  pi^2 (l^2 + m^2 + n^2).  Known answers:
    lambda1 = 3 pi^2 = 29.6088132
    lambda2 = lambda3 = lambda4 = 6 pi^2 = 59.2176264 (three modes)
  With errlim = 1e-3 the first is within 1e-3 of it and the triple
  within 2e-3 (relative). }
TITLE 'Modes of a cube'
SELECT
    modes = 4
    order = 2
    errlim = 1e-3
COORDINATES
    cartesian3
VARIABLES
    u
EQUATIONS
    u: div(grad(u)) + lambda*u = 0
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
    SUMMARY
        REPORT(lambda) AS 'lambda'
END
