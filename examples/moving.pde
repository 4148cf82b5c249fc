{ Heat decay on a moving mesh: a square that travels to the right.

  dt(u) = div(grad(u)) holds in the fixed frame.  The domain is the unit
  square at t = 0 and moves with velocity 2 along x: the mover variable xm
  stands for the nodes' x coordinates, dt(xm) = 2 inside and VELOCITY(xm) = 2
  on the sides, so at time t every node is at its start plus 2t.  On the
  moving sides u takes the values of the known solution
    u(x, y, t) = exp(-2 pi^2 t) sin(pi x) sin(pi y),
  which solves the equation everywhere.  The equations are Eulerian (the
  default): the time derivative at a moving node is corrected for the
  node's motion.  Known answers at the end time t = 0.05:
    the left side of the square        x = 2 t = 0.1
    the value at (0.6, 0.5)            exp(-0.1 pi^2) sin(0.6 pi) = 0.354466
    the integral of u over the square  the integral of the exact solution
                                       over [0.1, 1.1] x [0, 1]
                                       = 4 cos(0.1 pi)/pi^2 exp(-0.1 pi^2)
                                       = 0.143660
    the area of the square             1
    the corner that started at (1, 1)  (1.1, 1): the named point follows
                                       the node it was tied to
  LAGRANGIAN EQUATIONS would drop the correction: the run then ends about
  0.06 away from the known solution.  The picture written (EPS and PNG) is
  the grid at the end time, over [0.1, 1.1] x [0, 1]. }
TITLE 'Moving mesh'
SELECT
    order = 2
    ngrid = 8
    regrid = off
    terrlim = 1e-4
    torder = 3
    smoothinit = off
VARIABLES
    u
    xm = MOVE(x)
DEFINITIONS
    exact = exp(-2*pi^2*t)*sin(pi*x)*sin(pi*y)
    corner = POINT(1, 1)
INITIAL VALUES
    u = exact
EQUATIONS
    u: div(grad(u)) = dt(u)
    xm: dt(xm) = 2
BOUNDARIES
    REGION 'square'
        START(0, 0)
        VALUE(u) = exact  VELOCITY(xm) = 2
        LINE TO (1, 0) TO corner TO (0, 1) TO CLOSE
TIME 0 TO 0.05
PLOTS
    FOR TIME = 0.05
        CONTOUR(u)
        GRID(x, y) EPS PNG(800, 2)
        SUMMARY('Moving mesh')
            REPORT(t) AS 'time'
            REPORT(GLOBALMIN(xm)) AS 'left side'
            REPORT(VAL(u, 0.6, 0.5)) AS 'value'
            REPORT(exp(-0.1*pi^2)*sin(0.6*pi)) AS 'closed form'
            REPORT(INTEGRAL(u)) AS 'integral'
            REPORT(INTEGRAL(1)) AS 'area'
            REPORT(XCOMP(corner)) AS 'corner x'
            REPORT(YCOMP(corner)) AS 'corner y'
            REPORT(GLOBALMAX(ABS(u - exact))) AS 'largest error'
END
