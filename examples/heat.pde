{ Steady heat flow in a square plate, its floor held at 0 and its top at
  100, insulated sides, with a heat source 4 x (1 - x) made inside it.

  The source's part that varies with x has a mean of zero over every
  horizontal line, so the mean of temp over each line is the answer of the
  one-dimensional problem k T'' + 2/3 = 0, T(0) = 0, T(1) = 100:
  T(y) = 100 y + y (1 - y) / (3 k).  Known answers (k = 2.5):
    the heat made inside        INTEGRAL(source) = 2/3 = 0.666667
    the heat lost at the edges  equals it (the balance)
    the heat out at the floor   k T'(0) = 100 k + 1/3 = 250.333333
    the heat in at the top      k T'(1) = 100 k - 1/3 = 249.666667
    the mean temperature        50 + 1/(18 k) = 50.022222
  Look for the contours bending where the source is strongest, at x = 0.5. }
TITLE 'Heat in a plate'
SELECT
    errlim = 1e-4
    ngrid = 20
COORDINATES
    cartesian2
VARIABLES
    temp
DEFINITIONS
    k = 2.5          ! conductivity
    source = 4*x*(1 - x)
    hot = 100
    outflow = -normal(k*grad(temp))   ! the heat flux leaving through an edge
EQUATIONS
    temp: div(k*grad(temp)) + source = 0
BOUNDARIES
    REGION 1
        START(0, 0)
        VALUE(temp) = 0  LINE TO (1, 0)
        NATURAL(temp) = 0 LINE TO (1, 1)
        VALUE(temp) = hot LINE TO (0, 1)
        NATURAL(temp) = 0 LINE TO CLOSE
PLOTS
    CONTOUR(temp) EPS PNG(800, 2)
    ELEVATION(temp) FROM (0, 0.5) TO (1, 0.5)
    SUMMARY('Heat balance')
        REPORT(INTEGRAL(source)) AS 'heat made'
        REPORT(BINTEGRAL(outflow)) AS 'heat lost'
        REPORT(BINTEGRAL(IF y < 0.5 THEN outflow ELSE 0)) AS 'out at the floor'
        REPORT(-BINTEGRAL(IF y > 0.5 THEN outflow ELSE 0)) AS 'in at the top'
        REPORT(INTEGRAL(temp)) AS 'mean temperature'
END
