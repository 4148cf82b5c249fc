{ Every declaration section of a script, without boundaries and plots:
  a transient coupled problem with a vector, a complex and a global variable. }
TITLE 'declarations'
SELECT
    ngrid = 12
    errlim = 1e-3
    CUBIC
    ICCG OFF
    DEBUG(grid = 2)
    PRINT(matrix)
COORDINATES
    cartesian2
VARIABLES
    temp(THRESHOLD = 0.01)
    V = VECTOR(vx, vy)
    psi = COMPLEX(pr, pi)
    c = ARRAY[2]
GLOBAL VARIABLES
    total
DEFINITIONS
    k = 2.5
    caption = 'run'
    f(a, b) = a*b + k
    weights = ARRAY(0 BY 0.3 TO 1)
    m = MATRIX((1, 2), (3, 4))
    m2 = MATRIX[2, 2]
    m2[1, 1] = 1
    declared
    declared = 3
INITIAL VALUES
    temp = 1
    V = vector(0, 0)
EQUATIONS
    temp: div(k*grad(temp)) = f(x, y)
    V: div(grad(V)) = vector(0, 1)
    c[1]: div(grad(c_1)) = 0
    c[2]: div(grad(c_2)) = c_1
    THEN
    psi: div(grad(psi)) = temp
    FINALLY
    total: integral(temp) = total
CONSTRAINTS
    integral(temp) = 1
RESOLVE (temp) (V, 2)
FRONT (temp, 0.1)
TIME 0 TO 1 BY 0.01 HALT 1e-8 LIMIT 0.1
    CRITICAL 0.5
END
