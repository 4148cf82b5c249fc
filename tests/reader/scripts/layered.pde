{ A two-layer block: extrusion, layers, regions with layer tags,
  arrays and matrices. }
TITLE 'block'
COORDINATES
    cartesian3
VARIABLES
    temp
DEFINITIONS
    kk = ARRAY (1, 2, 3)
    mm = MATRIX ((1, 2), (3, 4))
    c = kk[2] + mm[1, 2]
    q = 0
EQUATIONS
    temp: div(c*grad(temp)) + q = 0
EXTRUSION
    SURFACE 'bottom' z = 0
    LAYER 'lower'
    SURFACE 'middle' z = 0.5
    LAYER 'upper'
    SURFACE 'top' z = 1
BOUNDARIES
    SURFACE 'bottom' VALUE(temp) = 0
    SURFACE 'top' NATURAL(temp) = 1
    REGION 1
        LAYER 'upper' q = 2
        START(0, 0) LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE
PLOTS
    CONTOUR(temp) ON z = 0.5
    SUMMARY
        REPORT(INTEGRAL(temp))
END
