{ Heat in a filleted bracket with a bolt hole and an insert of another
  material: regions, an exclusion, arcs, a fillet and a bevel, conditions
  on paths and at a point, a region redefinition and a mesh-density feature. }
TITLE 'Bracket'
SELECT
    ngrid = 20
COORDINATES
    cartesian2
VARIABLES
    temp
DEFINITIONS
    k = 1            ! conductivity of the bracket
    hole_r = 0.15
EQUATIONS
    temp: div(k*grad(temp)) + 10 = 0
BOUNDARIES
    REGION 'bracket'
        START(0, 0)
        VALUE(temp) = 0   LINE TO (2, 0) FILLET(0.3) TO (2, 1)
        NATURAL(temp) = 0 LINE TO (1, 1) BEVEL(0.2) TO (1, 2)
        ARC(CENTER=0.5, 2) ANGLE=180
        NATURAL(temp) = -1 LINE TO CLOSE
    REGION 'insert'
        k = 20
        START(1.2, 0.2) LINE TO (1.6, 0.2) TO (1.6, 0.6) TO (1.2, 0.6) TO CLOSE
    EXCLUDE 'bolt'
        START(0.5 + hole_r, 1.5) ARC(CENTER=0.5, 1.5) ANGLE=360
    FEATURE 'sensor'
        START(0.2, 0.2) MESH_SPACING=0.02 LINE TO (0.8, 0.2)
    NODE POINT (0.5, 0.5) POINT VALUE(temp) = 2
PLOTS
    CONTOUR(temp)
END
