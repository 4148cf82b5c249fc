{ Heat decay of the first mode on the unit square.

  dt(u) = div(grad(u)) with u = 0 on the sides and u = sin(pi x) sin(pi y)
  at t = 0: the mode keeps its shape and decays as exp(-2 pi^2 t).  Known
  answers at the end time t = 0.1:
    the value at the centre        u(0.5, 0.5) = exp(-0.2 pi^2) = 0.138911133
    the integral over the square   4/pi^2 exp(-0.2 pi^2) = 0.0562985617
  and at the plot times before it, exp(-2 pi^2 t) and 4/pi^2 exp(-2 pi^2 t):
    t = 0.02                       0.673825451 and 0.273091169
    t = 0.05                       0.372707839 and 0.151052798
  The steps are chosen by the time error (TERRLIM, third order); they land on
  the plot times 0.02, 0.05 and 0.1 exactly.  SMOOTHINIT is off: the run
  starts from the mode itself, not from its smoothed fit (which would start
  a fraction of a percent lower). }
TITLE 'Heat decay'
SELECT
    order = 2
    errlim = 1e-4
    terrlim = 1e-5
    torder = 3
    smoothinit = off
COORDINATES
    cartesian2
VARIABLES
    u
DEFINITIONS
    mode = sin(pi*x)*sin(pi*y)
    decay = exp(-2*pi^2*t)
INITIAL VALUES
    u = mode
EQUATIONS
    u: div(grad(u)) = dt(u)
BOUNDARIES
    REGION 'square'
        START(0, 0)
        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
TIME 0 TO 0.1
PLOTS
    FOR TIME = 0.02, 0.05, 0.1
        CONTOUR(u) EPS PNG(800, 2)
        SUMMARY('Heat decay')
            REPORT(t) AS 'time'
            REPORT(VAL(u, 0.5, 0.5)) AS 'centre'
            REPORT(decay) AS 'closed form'
            REPORT(INTEGRAL(u)) AS 'integral'
END
