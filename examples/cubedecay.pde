{ Heat decay of the first mode in the unit cube.

  dt(u) = div(grad(u)) with u = 0 on every face and u = sin(pi x) sin(pi y)
  sin(pi z) at t = 0: the mode keeps its shape and decays as
  exp(-3 pi^2 t).  Known answers, within 0.5% with these error limits, at
  t = 0.01: the centre value exp(-0.03 pi^2) = 0.7437222, and at the end
  time t = 0.05:
    the value at the centre        u(0.5, 0.5, 0.5) = exp(-0.15 pi^2) = 0.2275374
    the integral over the cube     8/pi^3 exp(-0.15 pi^2) = 0.0587074 }
TITLE 'Heat decay in a cube'
SELECT
    order = 2
    errlim = 1e-3
    terrlim = 1e-4
    smoothinit = off
COORDINATES
    cartesian3
VARIABLES
    u
DEFINITIONS
    mode = sin(pi*x)*sin(pi*y)*sin(pi*z)
    decay = exp(-3*pi^2*t)
INITIAL VALUES
    u = mode
EQUATIONS
    u: div(grad(u)) = dt(u)
EXTRUSION
    z = 0, 1
BOUNDARIES
    SURFACE 1 VALUE(u) = 0
    SURFACE 2 VALUE(u) = 0
    REGION 'cube'
        START(0, 0)
        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
TIME 0 TO 0.05
PLOTS
    FOR TIME = 0.01, 0.05
        CONTOUR(u) ON z = 0.5 EPS PNG(800, 2)
        SUMMARY('Heat decay in a cube')
            REPORT(t) AS 'time'
            REPORT(VAL(u, 0.5, 0.5, 0.5)) AS 'centre'
            REPORT(decay) AS 'closed form'
            REPORT(INTEGRAL(u)) AS 'integral'
END
