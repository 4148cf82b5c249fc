! The remaining sections and forms: global variables, constraints,
! initial equations, RESOLVE and FRONT, tables, transfers, sums, strings.
TITLE 'sections ' + $(2)
SELECT
    ALIAS(x) = 'width'
    VIEWPOINT(1, 2, 3)
    DEBUG(grid)
COORDINATES
    cartesian2('X', 'Y')
GLOBAL VARIABLES
    g
VARIABLES
    u, v
DEFINITIONS
    tab = TABLE('conduct.tbl', x)
    smooth_tab = SMOOTH(0.1) TABLE('conduct.tbl', x, y)
    TRANSFER('old.dat', w0)
    total = SUM(i, 1, 4, i^2)
    caption = 'run'
    probe = VAL(u, 0.5, 0.5)
    p0 = POINT(0.2, 0.3)
    half = sin(30 DEGREES)
    mass = INTEGRAL(u, 'plate')
INITIAL EQUATIONS
    u: u - 1 = 0
EQUATIONS
    u: del2(u) = 0
    v: del2(v) = u
    g: g = mass
CONSTRAINTS
    INTEGRAL(v) = 1
RESOLVE (u) (v, 2)
FRONT (u, 0.5)
BOUNDARIES
    REGION 1
        START 'outer' (0, 0) NATURAL(u) = 0 NATURAL(v) = 0
        LINE TO (1, 0) TO (1, 1) ARC(CENTER = 0.5, 1) TO (0, 1) TO CLOSE
    REGION 2
        START(0.25, 0.25) LINE TO (0.75, 0.25) TO (0.75, 0.75) TO (0.25, 0.75) TO CLOSE
PLOTS
    GRID(x, y)
    VECTOR(grad(u)) ZOOM(0, 0, 0.5, 0.5)
    TABLE(u, v) EXPORT
    SUMMARY ('totals')
        REPORT(mass) AS 'mass'
END
