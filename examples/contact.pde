{ Two materials in series with a contact resistance between them.

  A bar of two halves, conductivity 1 on the left (0 < x < 1) and 3 on the
  right (1 < x < 2), held at temperature 0 at x = 0 and 1 at x = 2, with
  insulated long sides.  The halves touch through a contact resistance
  R = 0.5: the heat flux across the contact is the temperature jump over R.
  A CONTACT value is the flux -k*grad(temp) leaving its side across the
  contact (minus the outward flux that NATURAL would give), and JUMP(temp)
  is the temperature on that side minus the temperature across: so the
  resistance is CONTACT(temp) = JUMP(temp)/R on both sides.  Written with
  -div(k*grad(temp)) = 0 the same resistance is -JUMP(temp)/R.
  The heat flux is the same everywhere, q = 1/(1/1 + R + 1/3) = 6/11.
  Known answers:
    the flux                             q = 0.545454545
    the temperature left of the contact  q       = 0.545454545
    the temperature right of it          1 - q/3 = 0.818181818
    the jump                             q R     = 0.272727273 }
TITLE 'Contact resistance'
SELECT
    errlim = 1e-5
COORDINATES
    cartesian2
VARIABLES
    temp
DEFINITIONS
    k = 1
    R = 0.5
EQUATIONS
    temp: div(k*grad(temp)) = 0
BOUNDARIES
    REGION 'left'
        START(0, 0)
        NATURAL(temp) = 0  LINE TO (1, 0)
        CONTACT(temp) = JUMP(temp)/R  LINE TO (1, 1)
        NATURAL(temp) = 0  LINE TO (0, 1)
        VALUE(temp) = 0  LINE TO CLOSE
    REGION 'right'
        k = 3
        START(1, 0)
        NATURAL(temp) = 0  LINE TO (2, 0)
        VALUE(temp) = 1  LINE TO (2, 1)
        NATURAL(temp) = 0  LINE TO (1, 1)
        CONTACT(temp) = JUMP(temp)/R  LINE TO CLOSE
PLOTS
    CONTOUR(temp) EPS PNG(800, 2)
    ELEVATION(temp) FROM (0, 0.5) TO (2, 0.5)
    SUMMARY('Contact')
        REPORT(VAL(temp, 0.999999, 0.5)) AS 'left of the contact'
        REPORT(VAL(temp, 1.000001, 0.5)) AS 'right of the contact'
        REPORT(VAL(k*dx(temp), 0.5, 0.5)) AS 'flux in the left half'
        REPORT(VAL(k*dx(temp), 1.5, 0.5)) AS 'flux in the right half'
END
