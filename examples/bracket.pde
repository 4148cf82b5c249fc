{ Heat in a filleted bracket with a bolt hole and an insert of another
  material: regions, an exclusion, arcs, a fillet and a bevel, conditions
  on paths and at a point, a region redefinition and a mesh-density feature.

  Known answers:
    the area  = the L of 3, less the fillet's corner 0.3^2 (1 - pi/4),
                plus the bevel's triangle 0.2^2/4 in the inner corner,
                plus the half disc pi 0.5^2/2 on top, less the bolt hole
                pi 0.15^2: 3 - 0.019314 + 0.01 + 0.392699 - 0.070686
              = 3.312699
    the heat made = 10 times the area = 33.12699
    the sensor value T(0.5, 0.5) = 2 (its POINT VALUE)
  Look for the heat leaving through the floor (VALUE 0) and the contours
  crowding around the sensor, which takes up heat. }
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
    CONTOUR(temp) EPS PNG(800, 2)
    SUMMARY('Bracket')
        REPORT(INTEGRAL(1)) AS 'area'
        REPORT(INTEGRAL(10)) AS 'heat made'
        REPORT(VAL(temp, 0.5, 0.5)) AS 'sensor value'
END
