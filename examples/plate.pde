{ Steady heat conduction in a plate with two round holes, with mixed
  VALUE and NATURAL conditions.

  The temperature T = x^2 - y^2 + 3x is harmonic, so it solves
  div(k grad T) = 0 for a constant conductivity.  The outer edges are held
  at it (VALUE), the hole walls receive the heat flux it carries (NATURAL:
  the normal flux k grad(T).n, n the normal pointing out of the plate
  into the hole).
  The quadratic basis reproduces T exactly.  Known answers:
    T(1.5, 0.5)                     = 1.5^2 - 0.5^2 + 4.5 = 6.5
    T(0.2, 0.8)                     = 0.04 - 0.64 + 0.6   = 0
    the plate's area                = 2 - pi (0.2^2 + 0.15^2) = 1.803650459
    the integral of T over it       = 7.472919293 (the rectangle's 8 less
                                      the discs' parts) }
TITLE 'Plate with holes'
SELECT
    order = 2
    errlim = 1e-5
COORDINATES
    cartesian2
VARIABLES
    temp
DEFINITIONS
    k = 0.5
    exact = x^2 - y^2 + 3*x
    flux = k*vector(2*x + 3, -2*y)
EQUATIONS
    temp: div(k*grad(temp)) = 0
BOUNDARIES
    REGION 'plate'
        START(0, 0)
        VALUE(temp) = exact  LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE
    EXCLUDE 'left hole'
        START(0.7, 0.5)
        NATURAL(temp) = normal(flux)  ARC(CENTER = 0.5, 0.5) ANGLE = 360
    EXCLUDE 'right hole'
        START(1.35, 0.5)
        NATURAL(temp) = normal(flux)  ARC(CENTER = 1.2, 0.5) ANGLE = 360
PLOTS
    CONTOUR(temp) EPS PNG(800, 2)
    ELEVATION(temp, exact) FROM (0, 0.5) TO (2, 0.5)
    SUMMARY('Plate')
        REPORT(VAL(temp, 1.5, 0.5)) AS 'T at (1.5, 0.5)'
        REPORT(VAL(temp, 0.2, 0.8)) AS 'T at (0.2, 0.8)'
        REPORT(INTEGRAL(1)) AS 'area'
        REPORT(INTEGRAL(temp)) AS 'heat content'
END
