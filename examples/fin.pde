{ A cooling fin: a one-dimensional script.

  A rod of length 1 and conductivity 200 carries heat from a base held at
  100 into air at 20; its side loses heat to the air at the rate h (T - 20)
  per unit length, with h = 800, and its tip is insulated.  In one
  dimension the domain is a line from START(0) to (1), and the conditions
  stand at its two end points: POINT VALUE at the base, POINT NATURAL at
  the tip.  With m = sqrt(h/k) = 2 the temperature is
  T = 20 + 80 cosh(m (1 - x)) / cosh(m).  Known answers:
    the tip temperature           20 + 80 / cosh(2) = 41.264178
    the heat in at the base       k m 80 tanh(2)    = 30848.88
    the heat lost along the side  INTEGRAL(h (T - 20)) equals it
  The heat at the base is a derivative, right to about 1e-4 of itself at
  ERRLIM 1e-5; the temperature and the integral are closer.
  Look for the temperature falling steeply near the base and levelling
  off towards the tip. }
TITLE 'Cooling fin'
SELECT
    errlim = 1e-5
COORDINATES
    cartesian1
VARIABLES
    temp
DEFINITIONS
    k = 200            ! conductivity
    h = 800            ! heat loss to the air per unit length and degree
    Tair = 20
    Tbase = 100
    loss = h*(temp - Tair)
EQUATIONS
    temp: div(k*grad(temp)) - loss = 0
BOUNDARIES
    REGION 'fin'
        START(0) POINT VALUE(temp) = Tbase LINE TO (1) POINT NATURAL(temp) = 0
PLOTS
    ELEVATION(temp) EPS PNG(800, 2)
    SUMMARY('Fin')
        REPORT(VAL(temp, 1)) AS 'tip temperature'
        REPORT(-VAL(k*dx(temp), 0)) AS 'heat in at the base'
        REPORT(INTEGRAL(loss)) AS 'heat lost'
END
