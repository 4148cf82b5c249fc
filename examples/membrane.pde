{ The vibrating L-shaped membrane: the first five Dirichlet eigenvalues.

  The membrane is the square (-1, 1)^2 without its lower right quarter,
  held fixed along its whole edge: div(grad(u)) + lambda u = 0, u = 0.
  The re-entrant corner makes the first mode singular there, and the
  error estimate refines the mesh towards it.  Published values (the
  first five eigenvalues of the L-shaped membrane, to ten digits):
    lambda1 =  9.6397238440
    lambda2 = 15.1972519265
    lambda3 = 19.7392088022   (2 pi^2, a mode of the unit squares)
    lambda4 = 29.5214811142
    lambda5 = 31.9126359290 }
TITLE 'L-shaped membrane'
SELECT
    modes = 5
    order = 2
    errlim = 1e-4
COORDINATES
    cartesian2
VARIABLES
    u
EQUATIONS
    u: div(grad(u)) + lambda*u = 0
BOUNDARIES
    REGION 'membrane'
        START(-1, -1)
        VALUE(u) = 0  LINE TO (0, -1) TO (0, 0) TO (1, 0) TO (1, 1) TO (-1, 1) TO CLOSE
PLOTS
    CONTOUR(u) EPS PNG(800, 2)
    SUMMARY
        REPORT(lambda) AS 'lambda'
END
