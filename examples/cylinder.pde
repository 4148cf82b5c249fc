{ Steady flow past a cylinder in a channel at Reynolds number 20.

  The channel is 2.2 long and 0.41 high; a cylinder of diameter 0.1 stands
  with its centre at (0.2, 0.2), a little below the middle.  The inflow is
  parabolic with a peak of 0.3 (mean 0.2), the walls and the cylinder hold
  the fluid still, the outlet is free; the viscosity is 0.001.  Velocity
  and pressure are both of ORDER 2: the pressure's equation is a Poisson
  equation whose source holds the divergence of the velocity to
  laplacian(p) / pen, small for a large pen (the answers move by about
  1/pen as pen grows).  Known answers (the benchmark's reference values):
    drag coefficient     5.57954   (2 F_x / (mean^2 diameter))
    lift coefficient     0.010619
    pressure difference  0.117520  between the cylinder's front and back
  At ERRLIM 1e-3 the drag comes within 0.4% and the pressure difference
  within 2%; the lift, a small difference of large forces, is the last to
  settle.  The forces are the stress -p + nu (grad U + grad U^T) on the
  cylinder: the domain's normal there points into the cylinder. }
TITLE 'Flow past a cylinder'
SELECT
    order = 2
    errlim = 1e-3
COORDINATES
    cartesian2
VARIABLES
    u v p
DEFINITIONS
    nu = 0.001
    H = 0.41
    uin = 4*0.3*y*(H - y)/H^2
    pen = 3000
    sxx = -p + 2*nu*dx(u)
    sxy = nu*(dy(u) + dx(v))
    syy = -p + 2*nu*dy(v)
    coefficient = 2/(0.2^2*0.1)
EQUATIONS
    u: nu*div(grad(u)) - dx(p) - (u*dx(u) + v*dy(u)) = 0
    v: nu*div(grad(v)) - dy(p) - (u*dx(v) + v*dy(v)) = 0
    p: div(grad(p)) = pen*(dx(u) + dy(v))
BOUNDARIES
    REGION 1
        START(0, 0)
        VALUE(u) = 0  VALUE(v) = 0  NATURAL(p) = 0  LINE TO (2.2, 0)
        NATURAL(u) = 0  NATURAL(v) = 0  VALUE(p) = 0  LINE TO (2.2, H)
        VALUE(u) = 0  VALUE(v) = 0  NATURAL(p) = 0  LINE TO (0, H)
        VALUE(u) = uin  VALUE(v) = 0  NATURAL(p) = 0  LINE TO CLOSE
    EXCLUDE
        START 'cylinder' (0.25, 0.2)
        VALUE(u) = 0  VALUE(v) = 0  NATURAL(p) = 0  ARC(CENTER = 0.2, 0.2) ANGLE = 360
PLOTS
    CONTOUR(u) AS 'flow speed along the channel' EPS PNG(800, 2)
    CONTOUR(p)
    SUMMARY
        REPORT(-coefficient*BINTEGRAL(normal(sxx, sxy), 'cylinder')) AS 'drag'
        REPORT(-coefficient*BINTEGRAL(normal(sxy, syy), 'cylinder')) AS 'lift'
        REPORT(VAL(p, 0.15, 0.2) - VAL(p, 0.25, 0.2)) AS 'dp'
END
