{ A plate cooling through its right edge: monitors while it runs,
  plots and exports at chosen times, and a history of two probes. }
TITLE 'Cooling plate'
COORDINATES
    cartesian2
VARIABLES
    temp(threshold = 0.1)
DEFINITIONS
    k = 1.5
    flux = -k*grad(temp)
    probe1 = point(0.25, 0.5)
EQUATIONS
    temp: div(k*grad(temp)) = dt(temp)
INITIAL VALUES
    temp = 100
BOUNDARIES
    REGION 'plate'
        START(0, 0)
        NATURAL(temp) = 0 LINE TO (2, 0)
        VALUE(temp) = 0 LINE TO (2, 1)
        NATURAL(temp) = 0 LINE TO (0, 1) TO CLOSE
TIME 0 TO 2
MONITORS
    FOR CYCLE = 10
        CONTOUR(temp) PAINTED
PLOTS
    FOR TIME = 0.1 BY 0.1 TO 0.5, 1, 2
        CONTOUR(temp) ON REGION 'plate' CONTOURS = 20 PNG(800, 2) FILE = 'cooling'
        VECTOR(flux) NORM
        ELEVATION(temp, flux) FROM (0, 0.5) TO (2, 0.5) LOG
        SURFACE(temp) VIEWANGLE(30, 45) MESH
        SUMMARY('Heat left')
            REPORT(INTEGRAL(temp)) AS 'content'
            REPORT 'units: J/m'
        TABLE(temp, flux) POINTS = (40, 20) FILE = 'cooling.tbl'
        VTK(temp)
HISTORIES
    HISTORY(temp) AT probe1 (1, 0.5) (1.75, 0.5) LOG
    HISTORY(INTEGRAL(temp)) AS 'content'
END
