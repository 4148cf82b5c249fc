{ Steady heat flow in a square plate with a hot edge. }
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
    hot = IF y > 0.5 THEN 100 ELSE 50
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
    CONTOUR(temp)
    ELEVATION(temp) FROM (0, 0.5) TO (1, 0.5)
END
