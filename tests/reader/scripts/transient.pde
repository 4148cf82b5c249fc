/* A diffusing pulse, timed: the time, monitor and history sections,
   REPEAT loops, critical times and nested conditionals. */
TITLE "Pulse"
SELECT
    ngrid = 10 errlim = 1e-3
COORDINATES
    cartesian2
VARIABLES
    u (threshold = 0.01)
DEFINITIONS
    D = 0.1
    pulse = IF t < 1 THEN IF x > 0 THEN 1 ELSE 0.5 ELSE 0
    f(a, b) = a*b + sqrt(a^2 + b^2)
    L = 2 ** 3
INITIAL VALUES
    u = 0
EQUATIONS
    u: del2(u)*D + pulse = 0
BOUNDARIES
    REGION 'plate'
        START(0, 0) VALUE(u) = 0
        LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
TIME 0 TO 10
    CRITICAL 1, 2 - 0.5, 3
MONITORS
    FOR t = 0 BY 0.5 TO 10
        CONTOUR(u)
PLOTS
    FOR cycle = 10
        REPEAT k = 1 TO 3
            ELEVATION(u) FROM (0, k/4) TO (1, k/4)
        ENDREPEAT
HISTORIES
    HISTORY(u) AT (0.5, 0.5) (0.25, 0.25)
END
