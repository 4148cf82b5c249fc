{ Heat generated uniformly in a long cylinder, in axisymmetric coordinates.

  A cylinder of radius 1 and height 2 (r the radius, z along the axis)
  generates heat at the rate 1 per unit volume; its mantle r = 1 is held at
  0 and its ends are insulated, so the temperature depends on r alone:
  u = (1 - r^2)/4.  The integrals are taken over the body of revolution.
  Known answers:
    the temperature on the axis     u(0, 1) = 0.25
    the volume                      2 pi = 6.283185307
    the integral of u               pi/4 = 0.785398163 }
TITLE 'Axisymmetric cylinder'
SELECT
    order = 2
    errlim = 1e-5
COORDINATES
    ycylinder('r', 'z')
VARIABLES
    u
DEFINITIONS
    exact = (1 - r^2)/4
EQUATIONS
    u: div(grad(u)) + 1 = 0
BOUNDARIES
    REGION 'cylinder'
        START(0, 0)
        NATURAL(u) = 0  LINE TO (1, 0)
        VALUE(u) = 0  LINE TO (1, 2)
        NATURAL(u) = 0  LINE TO (0, 2) TO CLOSE
PLOTS
    CONTOUR(u) EPS PNG(800, 2)
    ELEVATION(u, exact) FROM (0, 1) TO (1, 1)
    SUMMARY('Cylinder')
        REPORT(VAL(u, 0, 1)) AS 'axis value'
        REPORT(INTEGRAL(1)) AS 'volume'
        REPORT(INTEGRAL(u)) AS 'integral of u'
END
