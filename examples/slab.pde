{ Steady conduction through a two-layer slab.

  The unit square is extruded into two layers: 'lower' from z = 0 to 1
  with conductivity 1 and 'upper' from z = 1 to 2 with conductivity 4.
  The bottom is held at u = 0, the top at u = 1, and the sides are
  insulated, so the heat flows straight up.  The flux q is the same in
  both layers: q = 1 / (1/1 + 1/4) = 0.8, so u = 0.8 z in the lower layer
  and u = 0.8 + 0.2 (z - 1) in the upper one.  Known answers (exact for
  every ORDER, the solution being linear in each layer):
    the interface temperature      u(0.5, 0.5, 1) = 0.8
    the flux through the top       0.8
    the integral over the slab     0.4 + 0.9 = 1.3 }
TITLE 'Two-layer slab'
SELECT
    order = 1
COORDINATES
    cartesian3
VARIABLES
    u
DEFINITIONS
    k = 1
EQUATIONS
    u: div(k*grad(u)) = 0
EXTRUSION
    SURFACE 'bottom' z = 0
    LAYER 'lower'
    SURFACE 'middle' z = 1
    LAYER 'upper'
    SURFACE 'top' z = 2
BOUNDARIES
    SURFACE 'bottom' VALUE(u) = 0
    SURFACE 'top' VALUE(u) = 1
    REGION 'slab'
        LAYER 'upper' k = 4
        START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    CONTOUR(u) ON y = 0.5 EPS PNG(800, 2)
    ELEVATION(u) FROM (0.5, 0.5, 0) TO (0.5, 0.5, 2)
    SUMMARY('Two-layer slab')
        REPORT(VAL(u, 0.5, 0.5, 1)) AS 'interface'
        REPORT(SURF_INTEGRAL(k*dz(u), 'top')) AS 'top flux'
        REPORT(INTEGRAL(u)) AS 'integral'
END
