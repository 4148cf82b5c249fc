VARIABLES
    u
    sin
EQUATIONS
    u = 0
END
