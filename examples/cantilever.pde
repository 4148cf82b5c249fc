{ A cantilever in plane stress: a system of two equations, one for each
  component of the displacement (u, v).

  The beam is L = 10 long and 1 deep (-c < y < c, c = 0.5), its modulus E = 1000
  and its Poisson ratio 0.3.  A shear load of total P = 0.1, spread over
  the free end x = 0 as the parabola P (c^2 - y^2) / (2 I), lifts it; the
  other end x = 10 is held.  The equations are the balance of the plane
  stresses, div(stress) = 0, one per component; NATURAL(u) and NATURAL(v)
  are the two components of the traction on a side (the stress dotted with
  the outer normal), so the long sides are free with NATURAL 0 for both.
  The plane-stress solution of this problem is known in closed form (the
  displacements are cubic in x and y); the held end is given those
  displacements, so the answer is that solution everywhere.  Known answers
  (I = 1/12, the second moment of the section):
    the deflection of the free end    P L^3 / (3 E I) = 0.4
    the bending stress at (5, 0.5)    -P x y / I      = -3
    the traction on the held end      -P              = -0.1
    the relative L2 error of (u, v) against the closed form: 0
  The stresses are derivatives of the displacements and less accurate:
  at ERRLIM 1e-6 the deflection is right to a few millionths of itself,
  the bending stress to 0.2% and the traction to 1%.
  Look for the displaced mesh bending up towards the free end. }
TITLE 'Cantilever'
SELECT
    errlim = 1e-6
COORDINATES
    cartesian2
VARIABLES
    u                ! the displacement along the beam
    v                ! the displacement across it
DEFINITIONS
    E = 1000         ! the modulus
    nu = 0.3         ! the Poisson ratio
    L = 10
    c = 0.5          ! half the depth
    P = 0.1          ! the load on the free end
    I = (2*c)^3/12
    C11 = E/(1 - nu^2)
    C12 = nu*C11
    G = E/(2*(1 + nu))
    sxx = C11*dx(u) + C12*dy(v)
    syy = C12*dx(u) + C11*dy(v)
    sxy = G*(dy(u) + dx(v))
    { the closed-form displacements }
    uex = -P*x^2*y/(2*E*I) - nu*P*y^3/(6*E*I) + P*y^3/(6*I*G) + (P*L^2/(2*E*I) - P*c^2/(2*I*G))*y
    vex = nu*P*x*y^2/(2*E*I) + P*x^3/(6*E*I) - P*L^2*x/(2*E*I) + P*L^3/(3*E*I)
EQUATIONS
    u: dx(sxx) + dy(sxy) = 0
    v: dx(sxy) + dy(syy) = 0
BOUNDARIES
    REGION 'beam'
        START(0, -c)
        NATURAL(u) = 0  NATURAL(v) = 0  LINE TO (L, -c)
        VALUE(u) = uex  VALUE(v) = vex  LINE TO (L, c)
        NATURAL(u) = 0  NATURAL(v) = 0  LINE TO (0, c)
        NATURAL(u) = 0  NATURAL(v) = P*(c^2 - y^2)/(2*I)  LINE TO CLOSE
PLOTS
    GRID(x + 2*u, y + 2*v) AS 'displaced (twice)' EPS PNG(800, 2)
    CONTOUR(sxx) AS 'bending stress'
    SUMMARY('Cantilever')
        REPORT(VAL(v, 0, 0)) AS 'tip deflection'
        REPORT(VAL(sxx, L/2, c)) AS 'bending stress'
        REPORT(sqrt(INTEGRAL((u - uex)^2 + (v - vex)^2)/INTEGRAL(uex^2 + vex^2))) AS 'L2 error'
        REPORT(BINTEGRAL(IF x > L/2 THEN normal(sxy, syy) ELSE 0)) AS 'reaction'
END
