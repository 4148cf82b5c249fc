TITLE "end test"
VARIABLES
    u
EQUATIONS
    div(grad(u)) = 0
END ( 3 )
