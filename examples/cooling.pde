{ A plate cooling through its right edge: monitors while it runs,
  plots and exports at chosen times, and a history of two probes.

  The plate [0, 2] x [0, 1] starts at 100, its right edge is held at 0 and
  the others are insulated, so the temperature is the series
    T = sum over n of 400/((2n+1) pi) (-1)^n cos((2n+1) pi x/4)
          exp(-k ((2n+1) pi/4)^2 t)
  and the heat left, INTEGRAL(temp), is
    sum over n of 1600/((2n+1)^2 pi^2) exp(-k ((2n+1) pi/4)^2 t):
  200 at the start, 156.2981, 138.1961, 124.3070 and 112.6100 at
  t = 0.1 to 0.4, 102.3504 at t = 0.5, 64.26991 at t = 1 and 25.47629
  at t = 2 (k = 1.5).  The default time error limit holds the content to
  about 1% (TERRLIM = 1e-4 brings the end value to 25.43).  Look for the
  contours crowding at the cold edge early and flattening later. }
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
        CONTOUR(temp) ON REGION 'plate' CONTOURS = 20 EPS PNG(800, 2) FILE = 'cooling'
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
